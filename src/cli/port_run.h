// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QString>

#include "cli/cli_options.h"
#include "link/timing.h"
#include "link/tool_run.h"
#include "production/key_input.h"
#include "production/port_failure.h"
#include "production/port_outcome.h"
#include "protocol/prin.h"

class DiagnosticSink;
class Lane;
class WireTrace;

// One command for one programmer.
struct PortJob {
    CliCommand command = CliCommand::identify;
    QString port;
    PrinLevel prin_level = PrinLevel::soft_3_5V;
    std::optional<KeyInput> keys; // load, burn
    std::optional<KeyKind> kind;  // load, burn: the chip kind the key file is for; none: the chip decides
    QString firmware;             // update
    QString avrdude_conf;         // update; empty: avrdude's own
};

// Sees the phase a run is in and its progress (0..100), on the run's thread.
using PortProgress = std::function<void(const QString& phase, int percent)>;

// Called on the run's thread just before the first byte of a burn goes out,
// with what the run knows so far (chip, version report): the record's
// "started" row is written there. Throwing refuses the burn, with nothing sent.
using BurnStarting = std::function<void(const PortOutcome& so_far)>;

// Runs `job` on the calling thread with a connection of its own, every wait
// bounded by `timing`, and says how it ended; never throws. The flows are the
// window's, in the window's order: the version gate on the connection, then
// the identification and the command, each open followed by the settle wait.
// `trace` (may be null) sees every byte; the flows' diagnostic lines go to
// `diagnostics`. `lane` is the port's stop: a stop before a burn's first byte
// ends the run with nothing sent, and one after it leaves the burn unfollowed.
PortOutcome run_port_job(const PortJob& job, const Timing& timing, const ToolRunner& runner, WireTrace* trace,
                         DiagnosticSink& diagnostics, const PortProgress& progress, Lane& lane,
                         const BurnStarting& burn_starting = nullptr);
