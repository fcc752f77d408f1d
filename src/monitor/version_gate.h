#pragma once

#include <functional>

#include <QString>

#include "link/timing.h"
#include "link/version_report.h"

class LinkState;

enum class GateVerdict { compatible, incomplete, incompatible, none };

// The verdict on a complete or incomplete report, and the operator's message
// for an incompatible one. Pure, so every rule is testable without a port.
struct GateJudgement {
    GateVerdict verdict;
    QString message;
};
GateJudgement judge_version_report(const VersionReport& report);
// The diagnostic lines the gate writes for a report.
QStringList gate_report_lines(const VersionReport& report);

struct GateOutcome {
    GateVerdict verdict = GateVerdict::none;
    bool answered = false; // the programmer sent anything at all after the version request
    bool opened = false;   // the gate's connection opened: a port that vanished fails before this
};

// The version gate with what the monitor needs besides the verdict.
GateOutcome run_version_gate(LinkState& link, const Timing& timing,
                             const std::function<void(const QString&)>& append_log);

// `first_version`: reads the programmer's version report on a connection of
// its own and judges it. A forced board kind passes at once. A failure gives
// no verdict, which is no pass. The incompatibility message goes to `append_log`.
GateVerdict first_version(LinkState& link, const Timing& timing, const std::function<void(const QString&)>& append_log);
