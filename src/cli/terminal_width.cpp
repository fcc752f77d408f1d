// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminal_width.h"

#include <sys/ioctl.h>

TerminalColumns columns_of_terminal(int fd)
{
    // The size is asked on every call, so a resize is followed; an ioctl failure gives 0.
    return [fd] {
        winsize size{};
        if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
            return 0;
        return static_cast<int>(size.ws_col);
    };
}

QString fitted_to(const QString& line, const TerminalColumns& columns)
{
    const int width = columns ? columns() : 0;
    // Example: at 80 columns a 79-character line is kept and an 80-character one loses its last
    // character.
    if (width <= 1 || line.size() < width)
        return line;
    return line.left(width - 1);
}
