#pragma once

#include <functional>

#include <QString>

#include "link/timing.h"

class CommandOutput;
class LinkState;

// The frame every device command shares: wait (bounded) for the monitor to
// lend the port and hold it, run the exchange, which gives the port back
// itself, and on any failure write a diagnostic line and release the port.
// Returns false when the port was never taken or the exchange failed.
bool run_with_port(LinkState& link, const Timing& timing, CommandOutput& out, const std::function<void()>& exchange);

// The log line shown when the monitor does not lend the port in time.
QString port_wait_expired_text();
