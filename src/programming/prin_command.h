// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/timing.h"
#include "protocol/chip_kinds.h"

class CommandOutput;
class LinkState;

// Sets the OLVA chip's PRIN pin: one byte on the connection as it stands, no reply read.
void set_prin_level(LinkState& link, const Timing& timing, CommandOutput& out, PrinLevel level);
