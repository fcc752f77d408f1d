// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

#include "cli/terminal_lines.h"

class SharedStream;
struct PortOutcome;

// One progress line per port on standard error, fed by the ports' threads.
class ProgressBoard {
public:
    virtual ~ProgressBoard() = default;
    virtual void update(int port_index, const QString& phase, int percent) = 0;
    virtual void finish(int port_index, const PortOutcome& outcome) = 0;
    // A line kept above the bars (a port's diagnostic, Ctrl+C's answer): on a
    // terminal the next redraw would otherwise erase it.
    virtual void note(const QString& line) = 0;
    // After the last port has finished: the final state stays on screen.
    virtual void close() = 0;
};

// A bar per port, redrawn in place, for a terminal; plain lines otherwise (a
// log file or a pipe keeps every line, so only changes worth reading go there).
// On a terminal, each bar fits its width as `columns` gives it.
std::unique_ptr<ProgressBoard> make_progress_board(SharedStream& stream, bool terminal, const QStringList& ports,
                                                   TerminalColumns columns = {});

// The bar line of one port: port, bar, percent, phase.
QString progress_bar_line(const QString& port, int port_width, int percent, const QString& phase);
