// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "link/timing.h"

class CommandOutput;
class LinkState;

// Records the operator's port choice for the monitor's next scan; an open
// connection is closed through the hand-over, during a pause of the monitor.
void apply_port_choice(LinkState& link, const Timing& timing, CommandOutput& out, const QString& port_name);
