// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/ram_load_command.h"

#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "protocol/command_output.h"
#include "protocol/operator_texts.h"
#include "protocol/ram_load.h"

void load_ram(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content)
{
    if (file_content.isEmpty() || link.lock()->kirn_flag) {
        out.append_log(no_file_text());
        return;
    }
    run_device_command(link, timing, out, QStringLiteral("Прошить"), [&](HeldPort& port) {
        const std::optional<QList<int>> keys = link.lock()->mas_olva;
        if (ram_load_flow(port, port.context(), keys) == RamLoadEnd::refused)
            return PortReturn::release;
        // Only a vector that went out whole is reported as loaded by the monitor.
        link.lock()->progress_olva = true;
        return PortReturn::closing;
    });
}
