// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/prin.h"

#include "link/serial_link.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"
#include "protocol/operator_texts.h"

void set_prin_exchange(SerialLink& link, PrinLevel level)
{
    // Any level other than soft_3_5V sends the hard byte.
    if (level == PrinLevel::soft_3_5V)
        link.write_byte(codes::prin_soft, QStringLiteral("p PRIN to 3.5 V (SOFT)"));
    else
        link.write_byte(codes::prin_hard, QStringLiteral("r PRIN to 0 V (HARD)"));
}

void prin_flow(HeldConnection& port, const FlowContext& context, PrinLevel level)
{
    CommandOutput& out = context.out;
    out.set_progress(0);
    out.diagnostic(QStringLiteral("Работаем с портом ") + port.port_name() + QStringLiteral("prin"));
    // The connection is used as it stands, never opened here. A failed write throws out of the
    // flow with the bar at 0 and no log line written.
    set_prin_exchange(port.as_is(), level);
    // No reply is awaited, so there is nothing to measure: the bar steps through every value from
    // 0 to 100 at once, after the byte has been written.
    for (int value = 0; value <= 100; ++value)
        out.set_progress(value);
    out.append_log(prin_set_text(level));
}

QString prin_failure_note()
{
    return QStringLiteral("Уровень PRIN не установлен: соединение с программатором закрыто");
}
