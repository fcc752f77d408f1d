// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class LinkState;

enum class ReturnForm { closing, open };

// Waits until the monitor lends the port and holds it. Returns false, without
// holding the port, when `bound_ms` passes first or the program is closing.
bool take_port(LinkState& link, int bound_ms);
// Reopens a closed port connection with its earlier settings and lets it
// settle; an open one is left alone. Throws LinkError, or StopRequested when
// the program closes during the settle wait.
void open_port(LinkState& link, int settle_ms);
// The open form hands a burn over to the monitor: the connection stays open
// and the monitor's next read phase follows the burn's ticks.
void return_port(LinkState& link, ReturnForm form);
// Stops holding the port after a failure, leaving everything as it is.
void release_port(LinkState& link);
