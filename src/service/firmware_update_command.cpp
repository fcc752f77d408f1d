// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/firmware_update_command.h"

#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "protocol/command_output.h"
#include "protocol/firmware_update.h"

void update_firmware(LinkState& link, const Timing& timing, CommandOutput& out, const ToolRunner& runner)
{
    const QString command_name = QStringLiteral("Обновить ПО");
    run_device_command(link, timing, out, command_name, [&](HeldPort& port) {
        const QString port_name = port.port_name();
        // An empty name means no programmer port has been chosen yet: the reason goes to both the
        // diagnostics and the log, and the port is released without the update running.
        if (port_name.isEmpty()) {
            out.diagnostic(QStringLiteral("Обновление ПО: порт программатора ещё не выбран"));
            out.append_log(command_failed_text(command_name, QStringLiteral("порт программатора ещё не выбран")));
            return PortReturn::release;
        }
        // avrdude's arguments are built from the same port name the flow is given; once the flow
        // returns, the port is handed back as closing.
        firmware_update_flow(port.as_is(), port_name, port.context(), runner, avrdude_arguments(port_name));
        return PortReturn::closing;
    });
}
