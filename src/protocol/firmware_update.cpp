// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/firmware_update.h"

#include "link/link_error.h"
#include "link/serial_link.h"
#include "protocol/await_reply.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"
#include "protocol/operator_texts.h"

namespace {
// The line avrdude writes to standard error once it has reached the device; tool_run_succeeded
// requires it.
const QByteArray initialised_marker = QByteArrayLiteral("AVR device initialized");
} // namespace

void request_firmware_update(SerialLink& link, int reply_bound_ms)
{
    // The request and the ready reply are the same byte, 'a', going in opposite directions. Other
    // bytes read before the reply are passed over until `reply_bound_ms` runs out.
    link.write_byte(codes::firmware_update, QStringLiteral("a firmware update request"));
    await_reply(link, codes::update_ready, QStringLiteral("a ready for firmware update"), reply_bound_ms);
}

QString avrdude_program()
{
    return QStringLiteral("avrdude");
}

QStringList avrdude_arguments(const QString& port)
{
    return avrdude_arguments(port, QStringLiteral("avrdude.conf"), QStringLiteral("firmware.hex"));
}

// The arguments come in a fixed order: the optional "-C", the programmer type, the port, "-B", the
// part, one "-U" value and "-q". The image path is joined into a single "-U" argument,
// "flash:w:<firmware>:a", so a path with spaces stays one argument.
QStringList avrdude_arguments(const QString& port, const QString& configuration, const QString& firmware)
{
    QStringList arguments;
    if (!configuration.isEmpty())
        arguments << QStringLiteral("-C") << configuration;
    arguments << QStringLiteral("-c") << QStringLiteral("arduino") << QStringLiteral("-P") << port
              << QStringLiteral("-B") << QStringLiteral("115200") << QStringLiteral("-p") << QStringLiteral("m128")
              << QStringLiteral("-U") << QStringLiteral("flash:w:") + firmware + QStringLiteral(":a")
              << QStringLiteral("-q");
    return arguments;
}

bool tool_run_succeeded(const ToolResult& result)
{
    // All four conditions must hold. A run that never started, ended abnormally or exited non-zero
    // fails whatever it printed.
    return result.started && result.normal_exit && result.exit_code == 0 &&
           result.standard_error.contains(initialised_marker);
}

ToolResult firmware_update_flow(SerialLink& link, const QString& port, const FlowContext& context,
                                const ToolRunner& runner, const QStringList& arguments)
{
    CommandOutput& out = context.out;
    const Timing& timing = context.timing;
    // Closing first means open_settled always starts from a closed link, whatever state the
    // monitor left it in.
    if (link.is_open())
        link.close();
    // A connection of its own: a shorter read timeout than the monitor's,
    // and the monitor reopens with its own settings once the port is back.
    open_settled(link, port, timing.update_read_timeout, context);
    out.set_progress(0);
    request_firmware_update(link, timing.reply_bound);
    // avrdude opens the port itself and cannot share it.
    link.close();
    // The runner gets the stop signal, so a stop during the run can end avrdude; the result then
    // reports it as stopped.
    const ToolResult result = runner(avrdude_program(), arguments, timing.tool_run_bound, &context.stop);
    if (!result.failure.isEmpty())
        out.diagnostic(QStringLiteral("avrdude: ") + result.failure);
    // avrdude's own account is the only record of what went wrong on the device.
    out.diagnostic(QString::fromLocal8Bit(result.standard_error));
    // Checked only after the diagnostics, so avrdude's output is recorded even when the stop then
    // throws.
    if (result.stopped)
        throw StopRequested();
    // A timed-out run gets its own log line; the success test below still decides which result
    // line follows.
    if (result.timed_out)
        out.append_log(tool_stopped_text(timing.tool_run_bound));
    if (tool_run_succeeded(result)) {
        out.append_log(update_success_text());
        out.set_progress(100);
    } else {
        out.append_log(update_failure_text());
    }
    // The whole result is returned, so the caller can act on stopped, timed_out and the exit code
    // itself.
    return result;
}
