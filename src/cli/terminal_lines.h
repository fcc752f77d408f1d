// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QString>

// Lines redrawn in place on a terminal, as the progress bars and the
// production lanes are: the control sequences they share, and the width
// every such line must keep to.

// How many columns the terminal has now (it may be resized while a run
// redraws), or 0 when that is not known: no limit.
using TerminalColumns = std::function<int()>;

// The columns of the terminal on descriptor `fd`, asked each time.
TerminalColumns columns_of_terminal(int fd);

// One line written over the one the cursor is on. A line redrawn in place
// must not wrap: going up by lines counts the lines written, not the rows a
// wrapped one took, and would leave stale copies. So it is cut to the
// terminal's width, leaving the last column empty, since some terminals wrap
// on reaching it.
QString redrawn_line(const QString& line, const TerminalColumns& columns);

// Back up over the `count` lines last drawn, to draw them again.
QString up_over(int count);
// Back up over them and erase them, so that a line can take their place.
QString up_and_erase(int count);
