// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the figures need to know of the program, taken from the program
// itself instead of written down again: its waits, its line speed and the
// line it logs when a burn completes. The only file in bench/ that reads the
// program's headers.
namespace program_facts {

enum class Chip { olva, kirn };

// The wait after every open of the programmer's port, before the first write (s).
double settle_wait_s();
// The monitor's pause after a chip of this kind answered (s).
double monitor_pause_s(Chip chip);
// Bits a second on the programmer's line.
int line_baud_rate();
// The window's log line when a burn of this kind completed.
QString burn_completed_line(Chip chip);

} // namespace program_facts
