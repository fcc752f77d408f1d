// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/timing.h"
#include "link/tool_run.h"

class CommandOutput;
class LinkState;

// "Обновить ПО": asks the programmer to start its bootloader, frees the port
// and lets avrdude write firmware.hex, then gives the port back to the monitor.
void update_firmware(LinkState& link, const Timing& timing, CommandOutput& out,
                     const ToolRunner& runner = run_external_tool);
