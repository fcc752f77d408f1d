// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QString>

// How many columns the terminal has now (it may be resized while a run
// redraws), or 0 when that is not known: no limit.
using TerminalColumns = std::function<int()>;

// The columns of the terminal on descriptor `fd`, asked each time.
TerminalColumns columns_of_terminal(int fd);

// A line redrawn in place must not wrap: going up by lines counts the lines
// written, not the rows a wrapped one took, and would leave stale copies. The
// last column stays empty, since some terminals wrap on reaching it.
QString fitted_to(const QString& line, const TerminalColumns& columns);
