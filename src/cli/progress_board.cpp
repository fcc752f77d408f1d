// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progress_board.h"

#include "production/port_outcome.h"
#include "production/shared_stream.h"

namespace {

// Width of the bar in characters: progress_bar_line fills percent * 30 / 100 of them, so 50% gives
// 15 '#' and 15 '.'.
constexpr int bar_width = 30;
// A terminal redrawn more often than this only flickers.
constexpr std::chrono::milliseconds redraw_interval{100};
// Plain lines report a burn's progress in steps this big.
constexpr int plain_step = 25;

// Length of the longest port name, which every bar line is left-justified to so that the bars
// start in one column; it is 0 when there are no ports.
int widest(const QStringList& ports)
{
    int width = 0;
    for (const QString& p : ports)
        width = qMax(width, p.size());
    return width;
}

// The duration is shown in seconds to one decimal place, so 12345 ms reads "12.3".
QString ending_text(const PortOutcome& outcome)
{
    const QString seconds = QString::number(outcome.duration_ms / 1000.0, 'f', 1);
    if (outcome.succeeded())
        return QStringLiteral("succeeded in %1 s").arg(seconds);
    return QStringLiteral("failed (%1) after %2 s").arg(reason_name(outcome.reason), seconds);
}

// Keeps one row per port and rewrites every row in place on each draw. A single mutex serialises
// the calls that arrive from the ports' threads.
class TerminalBoard : public ProgressBoard {
public:
    TerminalBoard(SharedStream& stream, const QStringList& ports, TerminalColumns columns)
        : stream_(stream), ports_(ports), width_(widest(ports)), rows_(static_cast<std::size_t>(ports.size())),
          columns_(std::move(columns))
    {
    }

    void update(int index, const QString& phase, int percent) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Row& row = rows_[static_cast<std::size_t>(index)];
        row.phase = phase;
        // Clamped so that the filled part of the bar never goes below 0 or past bar_width.
        row.percent = qBound(0, percent, 100);
        draw(false);
    }

    void finish(int index, const PortOutcome& outcome) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Row& row = rows_[static_cast<std::size_t>(index)];
        row.phase = ending_text(outcome);
        // A failed port keeps the percent it had reached, so its bar shows where the failure
        // happened.
        if (outcome.succeeded())
            row.percent = 100;
        // Endings are forced onto the screen, so the redraw interval never holds back a port's
        // last state.
        draw(true);
    }

    void note(const QString& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The bars are cleared, the line takes their place, and they are drawn again below it.
        QString text;
        if (drawn_)
            text += up_and_erase(static_cast<int>(rows_.size()));
        text += line + QLatin1Char('\n');
        stream_.write(text.toUtf8());
        // After the note, the bars are no longer the last lines on screen, so the next draw writes
        // them below the note instead of moving up over it.
        drawn_ = false;
        draw(true);
    }

    void close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draw(true);
    }

private:
    struct Row {
        QString phase = QStringLiteral("waiting");
        int percent = 0;
    };

    void draw(bool now)
    {
        const auto at = std::chrono::steady_clock::now();
        // Only ordinary updates are throttled. The first draw, and every draw asked for with now,
        // always goes through.
        if (!now && drawn_ && at - last_draw_ < redraw_interval)
            return;
        QString text;
        // Moves back up over the rows drawn last time, which relies on the number of rows never
        // changing between draws.
        if (drawn_)
            text += up_over(static_cast<int>(rows_.size()));
        for (std::size_t i = 0; i < rows_.size(); ++i)
            text += redrawn_line(
                progress_bar_line(ports_.at(static_cast<int>(i)), width_, rows_[i].percent, rows_[i].phase), columns_);
        stream_.write(text.toUtf8());
        drawn_ = true;
        last_draw_ = at;
    }

    std::mutex mutex_;
    SharedStream& stream_;
    const QStringList ports_;
    const int width_;
    std::vector<Row> rows_;
    const TerminalColumns columns_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_;
};

// Writes a line when a port's phase changes or when its percent has grown by at least plain_step
// since the last line it wrote.
class PlainBoard : public ProgressBoard {
public:
    PlainBoard(SharedStream& stream, const QStringList& ports)
        : stream_(stream), ports_(ports), rows_(static_cast<std::size_t>(ports.size()))
    {
    }

    void update(int index, const QString& phase, int percent) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Row& row = rows_[static_cast<std::size_t>(index)];
        // Example: with 25 shown and the phase unchanged, 49 is skipped and 50 writes "port: phase
        // 50%". A line for a new phase carries no percent.
        if (phase == row.phase && percent < row.shown_percent + plain_step)
            return;
        const bool new_phase = phase != row.phase;
        row.phase = phase;
        row.shown_percent = percent;
        QString line = ports_.at(index) + QStringLiteral(": ") + phase;
        if (!new_phase)
            line += QLatin1Char(' ') + QString::number(percent) + QLatin1Char('%');
        stream_.write((line + QLatin1Char('\n')).toUtf8());
    }

    void finish(int index, const PortOutcome& outcome) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_.write((ports_.at(index) + QStringLiteral(": ") + ending_text(outcome) + QLatin1Char('\n')).toUtf8());
    }

    void note(const QString& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_.write((line + QLatin1Char('\n')).toUtf8());
    }

    // Plain lines are never redrawn, so nothing is left to put on screen.
    void close() override {}

private:
    struct Row {
        QString phase;
        int shown_percent = 0;
    };

    std::mutex mutex_;
    SharedStream& stream_;
    const QStringList ports_;
    std::vector<Row> rows_;
};

} // namespace

QString progress_bar_line(const QString& port, int port_width, int percent, const QString& phase)
{
    // Integer division rounds down, so 99% fills 29 of the 30 places.
    const int filled = percent * bar_width / 100;
    return port.leftJustified(port_width) + QStringLiteral(" [") + QString(filled, QLatin1Char('#')) +
           QString(bar_width - filled, QLatin1Char('.')) + QStringLiteral("] ") +
           QString::number(percent).rightJustified(3) + QStringLiteral("% ") + phase;
}

std::unique_ptr<ProgressBoard> make_progress_board(SharedStream& stream, bool terminal, const QStringList& ports,
                                                   TerminalColumns columns)
{
    if (terminal)
        return std::make_unique<TerminalBoard>(stream, ports, std::move(columns));
    return std::make_unique<PlainBoard>(stream, ports);
}
