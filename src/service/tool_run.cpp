/*
 * Runs an external program to its end under one time bound that covers both its start and its run,
 * and reports the outcome in a ToolResult: whether it started, how it exited, its exit code, its
 * two output channels read apart, and a failure text. A process still alive when the bound runs
 * out is killed and waited on for at most tool_reap_bound_ms more.
 */
#include "service/tool_run.h"

#include <QDeadlineTimer>
#include <QProcess>

ToolResult run_external_tool(const QString& program, const QStringList& arguments, int bound_ms)
{
    ToolResult result;
    // Start and run share one deadline: with bound_ms 5000 and 200 ms spent starting, about 4800
    // ms are left for finishing.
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
    if (!process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        // waitForFinished also returns false for a process that has already ended, so the state
        // check is what tells a real timeout.
        if (process.state() != QProcess::NotRunning) {
            result.timed_out = true;
            result.failure = QStringLiteral("killed after %1 ms").arg(bound_ms);
            process.kill();
            process.waitForFinished(tool_reap_bound_ms);
        }
    }
    result.standard_error = process.readAllStandardError();
    result.standard_output = process.readAllStandardOutput();
    result.normal_exit = !result.timed_out && process.exitStatus() == QProcess::NormalExit;
    result.exit_code = process.exitCode();
    // A crash or kill with no failure text yet takes Qt's error string.
    if (!result.normal_exit && result.failure.isEmpty())
        result.failure = process.errorString();
    return result;
}
