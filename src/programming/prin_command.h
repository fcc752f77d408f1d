#pragma once

#include "link/timing.h"

class CommandOutput;
class LinkState;

enum class PrinLevel { soft_3_5V, hard_0V };

// Sets the OLVA chip's PRIN pin: one byte on the connection as it stands, no reply read.
void set_prin_level(LinkState& link, const Timing& timing, CommandOutput& out, PrinLevel level);
