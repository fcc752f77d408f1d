// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/version_display_command.h"

#include "monitor/device_command.h"
#include "protocol/version_display.h"

void show_version_report(LinkState& link, const Timing& timing, CommandOutput& out)
{
    // The lambda reads the report through the held port and its own context, and returns
    // PortReturn::closing to run_device_command.
    run_device_command(link, timing, out, QStringLiteral("Версия программы"), [](HeldPort& port) {
        version_display_flow(port, port.context());
        return PortReturn::closing;
    });
}
