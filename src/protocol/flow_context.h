// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "link/timing.h"

class CommandOutput;
class SerialLink;
class StopSignal;

// What every flow needs beside its connection: the timings, where it
// reports, and the stop that ends its waits.
struct FlowContext {
    const Timing& timing;
    CommandOutput& out;
    const StopSignal& stop;
};

// The settle wait that follows every open and reopen, before the first
// write: the programmer restarts when its port is opened. Throws
// StopRequested when a stop comes first.
void settle(const FlowContext& context);

// Opens `link` on `port` at the programmer's speed and lets it settle.
void open_settled(SerialLink& link, const QString& port, int read_timeout_ms, const FlowContext& context);
