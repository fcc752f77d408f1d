// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "protocol/version_report.h"

class SerialLink;
struct FlowContext;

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
    std::optional<VersionReport> report;
    QString message; // why an incompatible report was refused
    QString failure; // no verdict: the connection's failure
};

// `first_version`, the version gate: reads the programmer's version report on
// `own`, a connection of the gate's own opened on `port` and closed after the
// report, and judges it. Its report lines are diagnostics, the refusal of an
// incompatible report a log line. A failure of the connection gives no verdict;
// a stop throws StopRequested.
GateOutcome run_version_gate(SerialLink& own, const QString& port, const FlowContext& context);
