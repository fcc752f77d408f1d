#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "cli/cli_options.h"
#include "cli/key_input.h"
#include "cli/port_outcome.h"
#include "link/timing.h"
#include "link/tool_run.h"
#include "protocol/prin.h"

class DiagnosticSink;
class WireTrace;

// One command for one programmer.
struct PortJob {
    CliCommand command = CliCommand::identify;
    QString port;
    PrinLevel prin_level = PrinLevel::soft_3_5V;
    std::optional<KeyInput> keys; // load, burn
    QString firmware;             // update
    QString avrdude_conf;         // update; empty: avrdude's own
};

// Sees the phase a run is in and its progress (0..100), on the run's thread.
using PortProgress = std::function<void(const QString& phase, int percent)>;

// Runs `job` on the calling thread with a connection of its own, every wait
// bounded by `timing`, and says how it ended; never throws. The flows are the
// window's, in the window's order: the version gate on the connection, then
// the identification and the command, each open followed by the settle wait.
// `trace` (may be null) sees every byte; the flows' diagnostic lines go to
// `diagnostics`.
PortOutcome run_port_job(const PortJob& job, const Timing& timing, const ToolRunner& runner, WireTrace* trace,
                         DiagnosticSink& diagnostics, const PortProgress& progress);
