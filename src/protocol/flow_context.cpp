// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/flow_context.h"

#include "link/link_error.h"
#include "link/serial_link.h"
#include "link/stop_signal.h"
#include "protocol/codes.h"

void settle(const FlowContext& context)
{
    // A false return from sleep_for is read as a stop arriving during the wait, which ends the
    // flow by exception rather than by a return value.
    if (!context.stop.sleep_for(context.timing.settle_wait))
        throw StopRequested();
}

void open_settled(SerialLink& link, const QString& port, int read_timeout_ms, const FlowContext& context)
{
    // The speed is always link_baud_rate; only the read timeout differs between callers.
    link.open(port, link_baud_rate, read_timeout_ms);
    settle(context);
}
