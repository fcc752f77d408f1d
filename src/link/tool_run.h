// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one run of an external tool gave.
struct ToolResult {
    bool started = false;
    bool normal_exit = false; // false too when it crashed or was killed at its bound
    int exit_code = -1;
    QByteArray standard_error;
    QByteArray standard_output;
    bool timed_out = false;
    bool stopped = false; // killed because a stop was requested
    QString failure;      // why it did not start or did not finish; empty otherwise
};

// After a kill the child is gone within moments; this bound on reaping it only
// keeps a wedged kernel from hanging the program.
constexpr int tool_reap_bound_ms = 5000;

class StopSignal;

// Runs `program` with `arguments` and waits for it. Injectable so that the
// firmware update is testable without the real tool.
using ToolRunner = std::function<ToolResult(const QString& program, const QStringList& arguments, int bound_ms,
                                            const StopSignal* stop)>;

// Runs the program as a direct child with an argument list, never through a
// shell, in the process's current directory; a program without a slash is
// looked up on PATH. Standard input is closed at once, both outputs are
// collected, and a run that outlasts `bound_ms`, or whose `stop` is
// requested, is killed (`stopped` then says which). Runs on a thread started
// by Qt, as every thread of the program is.
ToolResult run_external_tool(const QString& program, const QStringList& arguments, int bound_ms,
                             const StopSignal* stop = nullptr);
