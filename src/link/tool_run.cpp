// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/tool_run.h"

#include <QDeadlineTimer>
#include <QProcess>

#include "link/stop_signal.h"

namespace {
// How often a running tool's stop request is looked at: well within the
// second an operator gives a closing window.
constexpr int stop_check_ms = 50;
} // namespace

ToolResult run_external_tool(const QString& program, const QStringList& arguments, int bound_ms, const StopSignal* stop)
{
    ToolResult result;
    QDeadlineTimer deadline(bound_ms);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // A tool that asks for input would otherwise wait for an operator who is never asked.
    process.closeWriteChannel();
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime()))) {
        result.failure = process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(tool_reap_bound_ms);
        }
        return result;
    }
    result.started = true;
    while (!process.waitForFinished(static_cast<int>(qMin<qint64>(stop_check_ms, deadline.remainingTime())))) {
        if (process.state() == QProcess::NotRunning)
            break;
        result.stopped = stop && stop->requested();
        result.timed_out = !result.stopped && deadline.hasExpired();
        if (result.stopped || result.timed_out) {
            result.failure =
                result.stopped ? QStringLiteral("stopped") : QStringLiteral("killed after %1 ms").arg(bound_ms);
            process.kill();
            process.waitForFinished(tool_reap_bound_ms);
            break;
        }
    }
    result.standard_error = process.readAllStandardError();
    result.standard_output = process.readAllStandardOutput();
    result.normal_exit = !result.timed_out && !result.stopped && process.exitStatus() == QProcess::NormalExit;
    result.exit_code = process.exitCode();
    if (!result.normal_exit && result.failure.isEmpty())
        result.failure = process.errorString();
    return result;
}
