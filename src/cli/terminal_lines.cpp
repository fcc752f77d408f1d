// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminal_lines.h"

#include <sys/ioctl.h>

TerminalColumns columns_of_terminal(int fd)
{
    // The ioctl runs on each call, not once when the function is made, so a resize between redraws
    // is seen; a failed query gives 0, meaning no limit.
    return [fd] {
        winsize size{};
        if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
            return 0;
        return static_cast<int>(size.ws_col);
    };
}

QString redrawn_line(const QString& line, const TerminalColumns& columns)
{
    const int width = columns ? columns() : 0;
    // Example: at 80 columns a 79-character line stays whole and an 80-character one keeps 79; a
    // width of 0 or 1 never cuts.
    const QString fitted = width <= 1 || line.size() < width ? line : line.left(width - 1);
    // Carriage return goes to column 0 and ESC[2K erases the whole row before the new text is
    // written.
    return QStringLiteral("\r\x1b[2K") + fitted + QLatin1Char('\n');
}

QString up_over(int count)
{
    return QStringLiteral("\x1b[%1A").arg(count);
}

QString up_and_erase(int count)
{
    return up_over(count) + QStringLiteral("\r\x1b[J");
}
