// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "protocol/chip_kinds.h"

class HeldConnection;
class SerialLink;
struct FlowContext;

// One byte, "p" (3.5 V, SOFT) or "r" (0 V, HARD), on the connection as it
// stands; no reply is read. Throws LinkError.
void set_prin_exchange(SerialLink& link, PrinLevel level);

// Setting the PRIN pin on a held connection, in whatever state it is: the bar
// at 0, the byte, the bar run to 100, the log line.
void prin_flow(HeldConnection& port, const FlowContext& context, PrinLevel level);

// The fixed diagnostic line that follows a failure's own text.
QString prin_failure_note();
