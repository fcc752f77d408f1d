// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/port_choice_command.h"

#include "monitor/device_command.h"
#include "monitor/link_state.h"

namespace {
// Setting read_coms makes the monitor's next scan use the chosen port.
void record_choice(LinkState& link, const QString& port_name)
{
    auto f = link.lock();
    f->item = port_name;
    f->item_flag = true;
    f->read_coms = true;
}
} // namespace

void apply_port_choice(LinkState& link, const Timing& timing, CommandOutput& out, const QString& port_name)
{
    // With the connection closed, the port needs no hand-over, and the choice is recorded
    // directly.
    if (!link.serg().is_open()) {
        record_choice(link, port_name);
        return;
    }
    // With the connection open, the choice waits for the monitor to lend the port. The closing
    // form shuts the connection and sets `state`, so the monitor reopens it on the new port.
    run_device_command(link, timing, out, QStringLiteral("Выбор СОМ-порта"), [&](HeldPort&) {
        record_choice(link, port_name);
        return PortReturn::closing;
    });
}
