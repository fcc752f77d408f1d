// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QList>
#include <QStringList>

#include "cli/port_selection.h"
#include "cli/terminal_lines.h"
#include "link/timing.h"
#include "link/tool_run.h"

class Interrupts;
class QIODevice;

// What a run of the tool reaches outside itself. The executable gives the
// defaults (Timing{}, standard output and error, the real port scan and
// avrdude, Ctrl+C); tests give short timings, buffers and stand-ins.
struct CliEnvironment {
    Timing timing;
    QIODevice* out = nullptr; // results, --json
    QIODevice* err = nullptr; // errors, progress, --trace -
    QIODevice* in = nullptr;  // the operator's answer before the production mode starts
    bool err_is_terminal = false;
    TerminalColumns err_columns; // the width of standard error's terminal; none: no limit
    bool in_is_terminal = false;
    std::function<QList<PortSurvey>()> survey_ports = survey_candidate_ports;
    ToolRunner tool_runner = run_external_tool;
    Interrupts* interrupts = nullptr; // none: nothing interrupts a run
    QString spool_folder;             // a lost record server's rows; empty: $XDG_STATE_HOME/vostrel
};

// One run of vostrel-cli: `arguments` as the process got them (the program
// name first). Returns the exit status (see ExitStatus).
int run_cli(const QStringList& arguments, const CliEnvironment& env);

// The longest any port's run can take under `timing`: the sum of every bound
// it may wait out. Only a fault in the tool itself could outlast it.
int run_bound_ms(const Timing& timing);
