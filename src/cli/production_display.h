// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include <QStringList>

#include "cli/terminal_lines.h"
#include "production/production_lane.h"

class OutputLines;

// What the operator of a production line sees. On a terminal, one line per
// programmer (port, state, passed and failed, last cycle time, last result,
// serial number) redrawn in place, with the bell on a failure; otherwise
// one line per event, or one JSON object per event for the line's own
// systems. Fed by the lanes' threads.
class ProductionDisplay {
public:
    struct Options {
        bool terminal = false; // standard error is a terminal: the lines are redrawn there
        bool json = false;
        bool bell = true;
        TerminalColumns columns; // the terminal's width: each redrawn line fits it
        bool recorded = false;   // a record gives the day's totals, counted from its rows
        int today_passed = 0;    // the record's totals for this station and key file since midnight
        int today_failed = 0;
    };

    ProductionDisplay(OutputLines& out, OutputLines& err, const QStringList& ports, Options options);

    void event(const LaneEvent& event);
    // A line of the run's own (Ctrl+C's answer, a diagnostic), kept above the
    // lanes' lines on a terminal, where a redraw would otherwise erase it.
    void note(const QString& line);
    // The lines stay as they were last drawn.
    void close();
    // Per programmer and in total: passed, failed, chips per hour, mean and worst cycle time.
    void summary(double run_seconds, int spooled_rows);
    bool any_failed() const;

private:
    struct Row {
        QString port;
        QString serial;
        QString state = QStringLiteral("starting");
        QString state_before_silence; // while the programmer does not answer
        QString last;                 // PASS, or FAIL and why
        int passed = 0;
        int failed = 0;
        std::vector<double> cycles_ms;
    };

    void draw();
    void line(const LaneEvent& event, const Row& row);
    Row& row_of(const QString& port);

    OutputLines& out_;
    OutputLines& err_;
    const Options options_;
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
    bool drawn_ = false;
};
