// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/production_display.h"

#include <algorithm>
#include <numeric>

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/counted.h"
#include "cli/output_lines.h"

namespace {

QString seconds(double ms)
{
    // One decimal, so 2345 ms reads "2.3 s".
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

QString kind_name(LaneEvent::Kind kind)
{
    // These are the event names of the --json lines, one per lane event kind.
    switch (kind) {
    case LaneEvent::Kind::ready:
        return QStringLiteral("ready");
    case LaneEvent::Kind::not_answering:
        return QStringLiteral("programmer_not_answering");
    case LaneEvent::Kind::answering:
        return QStringLiteral("programmer_answering");
    case LaneEvent::Kind::chip_seated:
        return QStringLiteral("chip_seated");
    case LaneEvent::Kind::burn_started:
        return QStringLiteral("burn_started");
    case LaneEvent::Kind::burn_progress:
        return QStringLiteral("burn_progress");
    case LaneEvent::Kind::result:
        return QStringLiteral("result");
    case LaneEvent::Kind::removed:
        return QStringLiteral("chip_removed");
    case LaneEvent::Kind::lost:
        return QStringLiteral("programmer_lost");
    case LaneEvent::Kind::back:
        return QStringLiteral("programmer_back");
    case LaneEvent::Kind::refused:
        return QStringLiteral("programmer_refused");
    case LaneEvent::Kind::record_lost:
        return QStringLiteral("record_lost");
    case LaneEvent::Kind::record_back:
        return QStringLiteral("record_back");
    case LaneEvent::Kind::awaiting_removal:
        return QStringLiteral("awaiting_removal");
    case LaneEvent::Kind::earlier_burn_interrupted:
        return QStringLiteral("earlier_burn_interrupted");
    case LaneEvent::Kind::quota_pending:
        return QStringLiteral("quota_pending");
    case LaneEvent::Kind::quota_reached:
        return QStringLiteral("quota_reached");
    case LaneEvent::Kind::failures_in_a_row:
        return QStringLiteral("failures_in_a_row");
    case LaneEvent::Kind::resumed:
        return QStringLiteral("resumed");
    }
    return {};
}

// The lane's state after an event, as its line shows it.
QString state_after(const LaneEvent& event)
{
    switch (event.kind) {
    case LaneEvent::Kind::ready:
    case LaneEvent::Kind::answering:
    case LaneEvent::Kind::removed:
    case LaneEvent::Kind::back:
        return QStringLiteral("waiting for a chip");
    case LaneEvent::Kind::not_answering:
        return QStringLiteral("programmer not answering");
    case LaneEvent::Kind::chip_seated:
        return QStringLiteral("chip %1 seated").arg(chip_name(event.chip));
    case LaneEvent::Kind::burn_started:
    case LaneEvent::Kind::burn_progress:
        return QStringLiteral("burning");
    case LaneEvent::Kind::result:
        // A chip refused with nothing sent (the wrong kind) is as it was: only a failed burn is set aside.
        return event.set_aside ? QStringLiteral("remove chip, set it aside") : QStringLiteral("remove chip");
    case LaneEvent::Kind::lost:
        return QStringLiteral("programmer lost, looking for it");
    case LaneEvent::Kind::refused:
        return QStringLiteral("programmer refused: ") + event.message;
    case LaneEvent::Kind::record_lost:
        return QStringLiteral("waiting for the record");
    case LaneEvent::Kind::record_back:
        return QStringLiteral("waiting for a chip");
    case LaneEvent::Kind::awaiting_removal:
        return QStringLiteral("remove chip");
    case LaneEvent::Kind::earlier_burn_interrupted:
        return QStringLiteral("set aside the last burn's chip");
    case LaneEvent::Kind::quota_pending:
        return QStringLiteral("waiting: the quota's last places are under way");
    case LaneEvent::Kind::quota_reached:
        return QStringLiteral("quota reached");
    case LaneEvent::Kind::failures_in_a_row:
        return QStringLiteral("check the socket, then press Enter");
    case LaneEvent::Kind::resumed:
        return QStringLiteral("waiting for a chip");
    }
    return {};
}

// A state is never cut shorter than this on a narrow terminal: "burning" whole, or "waiting fo…".
constexpr int shortest_state = 12;

// `text` in at most `width` characters, an ellipsis marking what was left out.
QString shortened(const QString& text, int width)
{
    // A text longer than width keeps width - 1 characters plus the ellipsis, so "waiting for a
    // chip" at width 12 becomes "waiting for…". A width of 0 or 1 leaves the ellipsis alone.
    return text.size() <= width ? text : text.left(qMax(0, width - 1)) + QChar(0x2026);
}

QString result_text(const LaneEvent& event)
{
    // A pass shows its cycle time and a failure its reason.
    if (event.passed)
        return QStringLiteral("PASS ") + seconds(event.cycle_ms);
    return QStringLiteral("FAIL ") + event.reason;
}

} // namespace

ProductionDisplay::ProductionDisplay(OutputLines& out, OutputLines& err, const QStringList& ports, Options options)
    : out_(out), err_(err), options_(options)
{
    // There is one row per port in the given order, with counts at zero and an empty state until
    // the first event.
    for (const QString& port : ports) {
        Row row;
        row.port = port;
        rows_.push_back(row);
    }
}

ProductionDisplay::Row& ProductionDisplay::row_of(const QString& port)
{
    for (Row& row : rows_)
        if (row.port == port)
            return row;
    // An event from a port that has no row is counted on the first row.
    return rows_.front();
}

void ProductionDisplay::event(const LaneEvent& event)
{
    // The terminal shows a burn as "burning" to its result, one line per lane.
    if (event.kind == LaneEvent::Kind::burn_progress)
        return;
    // mutex_ serialises event, note, close, summary and any_failed, so a row is never read while
    // it is half updated.
    std::lock_guard<std::mutex> lock(mutex_);
    Row& row = row_of(event.port);
    if (!event.serial.isEmpty())
        row.serial = event.serial;
    // A programmer that answers again goes back to what it was doing, which
    // may be waiting for a chip's removal.
    if (event.kind == LaneEvent::Kind::not_answering && row.state_before_silence.isEmpty())
        row.state_before_silence = row.state;
    if (event.kind == LaneEvent::Kind::answering && !row.state_before_silence.isEmpty())
        row.state = row.state_before_silence;
    else
        row.state = state_after(event);
    if (event.kind != LaneEvent::Kind::not_answering)
        row.state_before_silence.clear();
    // Only results touch the counts, the cycle list and the last column.
    if (event.kind == LaneEvent::Kind::result) {
        (event.passed ? row.passed : row.failed) += 1;
        row.cycles_ms.push_back(event.cycle_ms);
        row.last = event.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL ") + event.reason;
        // The bell rings only for a failed result on a terminal with bell asked for. It goes to
        // standard error, where the board is.
        if (!event.passed && options_.bell && options_.terminal)
            err_.stream().write("\a");
    }
    // Event lines go to standard output in JSON mode or when there is no terminal, and the board
    // is drawn on a terminal; with both, both happen.
    if (options_.json || !options_.terminal)
        line(event, row);
    if (options_.terminal)
        draw();
}

void ProductionDisplay::note(const QString& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // When no board has been drawn, or off a terminal, there is nothing to clear, so the note is a
    // plain line.
    if (!options_.terminal || !drawn_) {
        err_.line(line);
        return;
    }
    // The lanes' lines are cleared, the note takes their place, and they are drawn again below it.
    err_.stream().write(up_and_erase(static_cast<int>(rows_.size()) + 1).toUtf8());
    err_.line(line);
    // Clearing drawn_ makes draw write a fresh board below the note instead of moving up over the
    // note.
    drawn_ = false;
    draw();
}

void ProductionDisplay::line(const LaneEvent& event, const Row& row)
{
    if (options_.json) {
        QJsonObject o{{QStringLiteral("event"), kind_name(event.kind)},
                      {QStringLiteral("port"), event.port},
                      {QStringLiteral("time_utc"), event.at.toString(Qt::ISODateWithMs)}};
        // The serial comes from the row, so every event after the first one that named it carries
        // it.
        if (!row.serial.isEmpty())
            o.insert(QStringLiteral("serial_number"), row.serial);
        if (event.kind == LaneEvent::Kind::chip_seated || event.kind == LaneEvent::Kind::result)
            o.insert(QStringLiteral("chip"), chip_name(event.chip));
        if (event.kind == LaneEvent::Kind::result) {
            o.insert(QStringLiteral("result"), event.passed ? QStringLiteral("pass") : QStringLiteral("fail"));
            o.insert(QStringLiteral("reason"), event.reason);
            o.insert(QStringLiteral("set_aside"), event.set_aside);
            // Rounds to three decimals, so 2345.6789 ms becomes 2345.679.
            o.insert(QStringLiteral("cycle_ms"), qRound64(event.cycle_ms * 1000.0) / 1000.0);
            o.insert(QStringLiteral("passed"), row.passed);
            o.insert(QStringLiteral("failed"), row.failed);
        }
        if (!event.message.isEmpty())
            o.insert(QStringLiteral("message"), event.message);
        out_.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        return;
    }
    // A line's log may span midnight, or be read days later.
    QString text = event.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
                   event.port + QStringLiteral(": ");
    switch (event.kind) {
    case LaneEvent::Kind::result:
        text += result_text(event);
        if (!event.passed)
            text +=
                (event.set_aside ? QStringLiteral(", set this chip aside: ") : QStringLiteral(": ")) + event.message;
        text += QStringLiteral(" (passed %1, failed %2)").arg(row.passed).arg(row.failed);
        break;
    case LaneEvent::Kind::lost:
    case LaneEvent::Kind::refused:
    case LaneEvent::Kind::not_answering:
    case LaneEvent::Kind::record_lost:
        // A refusal's message is already part of its state text, so it is not added twice.
        text += state_after(event) + (event.message.isEmpty() || event.kind == LaneEvent::Kind::refused
                                          ? QString()
                                          : QStringLiteral(": ") + event.message);
        break;
    case LaneEvent::Kind::ready:
        // row.serial was set from this same event earlier in event, so it is current.
        text += QStringLiteral("programmer %1 ready, waiting for a chip").arg(row.serial);
        break;
    case LaneEvent::Kind::answering:
        // row.state was already restored from before the silence, so the line says what the lane
        // goes back to.
        text += QStringLiteral("programmer answering again, ") + row.state;
        break;
    case LaneEvent::Kind::back:
        text += QStringLiteral("programmer back, ") + row.state;
        break;
    case LaneEvent::Kind::awaiting_removal:
    case LaneEvent::Kind::earlier_burn_interrupted:
    case LaneEvent::Kind::quota_pending:
    case LaneEvent::Kind::quota_reached:
    case LaneEvent::Kind::failures_in_a_row:
        text += event.message;
        break;
    // chip_seated, burn_started, removed, record_back and resumed show their state text.
    default:
        text += state_after(event);
        break;
    }
    out_.line(text);
}

void ProductionDisplay::draw()
{
    // What the operator acts on comes first (port, state, passed, failed, last
    // cycle) and keeps its place on an 80-column terminal; the last result and
    // the serial number follow, where a narrow terminal cuts them first. A
    // state longer than the room left for it is shortened rather than pushing
    // the counts off the line.
    int port_width = 0;
    int state_width = 0;
    // The count widths start at 1 so a column of zeros still holds one digit, while the port and
    // state widths grow from the texts.
    int passed_width = 1;
    int failed_width = 1;
    int cycle_width = 1;
    const auto last_cycle_text = [](const Row& row) {
        return row.cycles_ms.empty() ? QStringLiteral("-") : seconds(row.cycles_ms.back());
    };
    for (const Row& row : rows_) {
        port_width = qMax(port_width, row.port.size());
        state_width = qMax(state_width, row.state.size());
        passed_width = qMax(passed_width, QString::number(row.passed).size());
        failed_width = qMax(failed_width, QString::number(row.failed).size());
        cycle_width = qMax(cycle_width, last_cycle_text(row).size());
    }
    // Every number is padded to the widest across all rows, so counts_of gives the same length for
    // each row, and the front row can stand for all of them below.
    const auto counts_of = [&](const Row& row) {
        return QStringLiteral("passed %1  failed %2  cycle %3")
            .arg(row.passed, passed_width)
            .arg(row.failed, failed_width)
            .arg(last_cycle_text(row), cycle_width);
    };
    const int columns = options_.columns ? options_.columns() : 0;
    if (columns > 0 && !rows_.empty()) {
        // The last column stays empty (see redrawn_line), and two spaces part each column.
        const int room = columns - 1 - port_width - 2 - 2 - counts_of(rows_.front()).size();
        state_width = qMin(state_width, qMax(room, shortest_state));
    }
    QString text;
    // On a redraw the cursor first moves up over the previous board of rows + 1 lines, so the
    // board is overwritten in place.
    if (drawn_)
        text += up_over(static_cast<int>(rows_.size()) + 1);
    // The totals start from the counts the options carry and add this run's results.
    int passed = options_.today_passed;
    int failed = options_.today_failed;
    for (const Row& row : rows_) {
        passed += row.passed;
        failed += row.failed;
        QString line = row.port.leftJustified(port_width) + QStringLiteral("  ") +
                       shortened(row.state, state_width).leftJustified(state_width) + QStringLiteral("  ") +
                       counts_of(row);
        if (!row.last.isEmpty())
            line += QStringLiteral("  last ") + row.last;
        if (!row.serial.isEmpty())
            line += QStringLiteral("  programmer ") + row.serial;
        text += redrawn_line(line, options_.columns);
    }
    // Without a record there is nothing to count the day from, so the line speaks of this run only.
    const QString totals = options_.recorded
                               ? QStringLiteral("today on this station and key file: passed %1, failed %2")
                               : QStringLiteral("in all: passed %1, failed %2");
    text += redrawn_line(totals.arg(passed).arg(failed), options_.columns);
    err_.stream().write(text.toUtf8());
    // From here on, draw and note know a board is on screen to overwrite or clear.
    drawn_ = true;
}

void ProductionDisplay::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The final board is drawn once more on a terminal; nothing is drawn off one.
    if (options_.terminal)
        draw();
}

void ProductionDisplay::summary(double run_seconds, int spooled_rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each port's rate uses the whole run's time. For example, 30 chips in 1800 s is 30 / 0.5 h =
    // 60 chips/h. A run time of 0 gives 0, and no cycles gives a mean and worst of 0.
    const auto figures = [run_seconds](int passed, int failed, const std::vector<double>& cycles) {
        const double hours = run_seconds / 3600.0;
        const double mean =
            cycles.empty() ? 0.0 : std::accumulate(cycles.begin(), cycles.end(), 0.0) / double(cycles.size());
        const double worst = cycles.empty() ? 0.0 : *std::max_element(cycles.begin(), cycles.end());
        return QJsonObject{{QStringLiteral("passed"), passed},
                           {QStringLiteral("failed"), failed},
                           {QStringLiteral("chips_per_hour"), hours > 0 ? qRound((passed + failed) / hours) : 0},
                           {QStringLiteral("mean_cycle_ms"), qRound64(mean)},
                           {QStringLiteral("worst_cycle_ms"), qRound64(worst)}};
    };
    const auto text = [](const QString& name, const QJsonObject& f) {
        return QStringLiteral("%1  passed %2  failed %3  %4 chips/h  mean cycle %5  worst cycle %6")
            .arg(name)
            .arg(f.value(QStringLiteral("passed")).toInt())
            .arg(f.value(QStringLiteral("failed")).toInt())
            .arg(f.value(QStringLiteral("chips_per_hour")).toInt())
            .arg(seconds(f.value(QStringLiteral("mean_cycle_ms")).toDouble()),
                 seconds(f.value(QStringLiteral("worst_cycle_ms")).toDouble()));
    };
    // The label column is at least as wide as "total", so the total line lines up with the ports.
    int width = QStringLiteral("total").size();
    for (const Row& row : rows_)
        width = qMax(width, row.port.size());
    int passed = 0;
    int failed = 0;
    std::vector<double> all;
    for (const Row& row : rows_) {
        passed += row.passed;
        failed += row.failed;
        // Cycles are pooled, so the total mean weighs every chip equally rather than averaging the
        // ports' means.
        all.insert(all.end(), row.cycles_ms.begin(), row.cycles_ms.end());
        const QJsonObject f = figures(row.passed, row.failed, row.cycles_ms);
        if (options_.json) {
            QJsonObject o = f;
            o.insert(QStringLiteral("event"), QStringLiteral("summary"));
            o.insert(QStringLiteral("port"), row.port);
            out_.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else {
            out_.line(text(row.port.leftJustified(width), f));
        }
    }
    const QJsonObject total = figures(passed, failed, all);
    if (options_.json) {
        QJsonObject o = total;
        o.insert(QStringLiteral("event"), QStringLiteral("summary"));
        o.insert(QStringLiteral("port"), QStringLiteral("total"));
        // JSON always carries spooled_rows; the text line appears only when some rows wait.
        o.insert(QStringLiteral("spooled_rows"), spooled_rows);
        out_.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    } else {
        out_.line(text(QStringLiteral("total").leftJustified(width), total));
        if (spooled_rows > 0)
            out_.line(QStringLiteral("%1 in the local spool for the record server")
                          .arg(counted(spooled_rows, QStringLiteral("row waits"), QStringLiteral("rows wait"))));
    }
}

bool ProductionDisplay::any_failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Row& row : rows_)
        if (row.failed > 0 || row.state.startsWith(QLatin1String("programmer refused")))
            return true;
    return false;
}
