// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/ram_load_command.h"

#include "monitor/chip_work_watch.h"
#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "protocol/command_output.h"
#include "protocol/failure_account.h"
#include "protocol/operator_texts.h"
#include "protocol/ram_load.h"

// Runs "Прошить" through ram_load_flow. When `watch` is given, it hears of the start, with the
// port name, and of the end on both the normal path and the exception path.
void load_ram(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content,
              ChipWorkWatch* watch)
{
    if (file_content.isEmpty() || link.lock()->kirn_flag) {
        out.append_log(no_file_text());
        return;
    }
    run_device_command(link, timing, out, QStringLiteral("Прошить"), [&](HeldPort& port) {
        if (watch)
            watch->ram_load_starting(port.port_name());
        const std::optional<QList<int>> keys = link.lock()->mas_olva;
        RamLoadEnd end = RamLoadEnd::refused;
        try {
            // Any exception is reported to the watch with the end derived from
            // account_for_current_failure inside the handler, then rethrown unchanged.
            end = ram_load_flow(port, port.context(), keys);
        } catch (...) {
            if (watch)
                watch->ram_load_ended(work_end_of(account_for_current_failure().kind), out);
            throw;
        }
        if (watch)
            watch->ram_load_ended(end == RamLoadEnd::sent ? WorkEnd::done : WorkEnd::no_keys, out);
        // A refused load releases the port and leaves progress_olva as it was.
        if (end == RamLoadEnd::refused)
            return PortReturn::release;
        // Only a vector that went out whole is reported as loaded by the monitor.
        link.lock()->progress_olva = true;
        return PortReturn::closing;
    });
}
