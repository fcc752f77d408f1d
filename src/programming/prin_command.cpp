// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/prin_command.h"

#include "monitor/device_command.h"
#include "protocol/prin.h"

// The command name shown to the operator follows the level: the SOFT name for soft_3_5V, the HARD
// name for any other level.
void set_prin_level(LinkState& link, const Timing& timing, CommandOutput& out, PrinLevel level)
{
    const QString name = level == PrinLevel::soft_3_5V ? QStringLiteral("Установить PRIN в 3,5 В (SOFT)")
                                                       : QStringLiteral("Установить PRIN в 0 В (HARD)");
    run_device_command(
        link, timing, out, name,
        [&](HeldPort& port) {
            prin_flow(port, port.context(), level);
            // closing is returned only when prin_flow comes back without throwing.
            return PortReturn::closing;
        },
        prin_failure_note());
}
