#include "service/firmware_update.h"

#include <QThread>

#include "link/codes.h"
#include "link/command_output.h"
#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "service/update_request.h"

namespace {
const QByteArray initialised_marker = QByteArrayLiteral("AVR device initialized");

} // namespace

QString avrdude_program()
{
    return QStringLiteral("avrdude");
}

QString tool_stopped_text(int bound_ms)
{
    return QStringLiteral("avrdude не завершился за %1 с и был остановлен").arg(bound_ms / 1000);
}

QStringList avrdude_arguments(const QString& port)
{
    return avrdude_arguments(port, QStringLiteral("avrdude.conf"), QStringLiteral("firmware.hex"));
}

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
    return result.started && result.normal_exit && result.exit_code == 0 &&
           result.standard_error.contains(initialised_marker);
}

QString update_success_text()
{
    return QStringLiteral("Обновление программатора прошло успешно");
}

QString update_failure_text()
{
    // The closing letter is a Latin "a": the line is kept exactly as operators
    // have always seen it, and anything matching it keeps working.
    return QStringLiteral("Ошибка обновления программатор") + QLatin1Char('a');
}

void update_firmware(LinkState& link, const Timing& timing, CommandOutput& out, const ToolRunner& runner)
{
    const QString command_name = QStringLiteral("Обновить ПО");
    run_device_command(link, timing, out, command_name, [&](HeldPort& port) {
        const QString port_name = link.serport();
        if (port_name.isEmpty()) {
            out.diagnostic(QStringLiteral("Обновление ПО: порт программатора ещё не выбран"));
            out.append_log(command_failed_text(command_name, QStringLiteral("порт программатора ещё не выбран")));
            return PortReturn::release;
        }
        SerialLink& serg = port.connection();
        if (serg.is_open())
            serg.close();
        // A connection of its own: a shorter read timeout than the monitor's,
        // and the monitor reopens with its own settings once the port is back.
        serg.open(port_name, link_baud_rate, timing.update_read_timeout);
        QThread::msleep(static_cast<unsigned long>(timing.settle_wait));
        out.set_progress(0);
        request_firmware_update(serg, timing.reply_bound);
        // avrdude opens the port itself and cannot share it.
        serg.close();
        const ToolResult result = runner(avrdude_program(), avrdude_arguments(port_name), timing.tool_run_bound);
        if (!result.failure.isEmpty())
            out.diagnostic(QStringLiteral("avrdude: ") + result.failure);
        // avrdude's own account is the only record of what went wrong on the device.
        out.diagnostic(QString::fromLocal8Bit(result.standard_error));
        if (result.timed_out)
            out.append_log(tool_stopped_text(timing.tool_run_bound));
        if (tool_run_succeeded(result)) {
            out.append_log(update_success_text());
            out.set_progress(100);
        } else {
            out.append_log(update_failure_text());
        }
        return PortReturn::closing;
    });
}
