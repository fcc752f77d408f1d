// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/timing.h"

class CommandOutput;
class LinkState;

// "Версия программы": reads the programmer's version report on the borrowed
// port connection and shows it in the log between two separators.
void show_version_report(LinkState& link, const Timing& timing, CommandOutput& out);
