// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "cli/output_lines.h"
#include "cli/production_display.h"
#include "cli/progress_board.h"
#include "production/shared_stream.h"

namespace {

// What a terminal shows after these bytes: only the controls the display
// uses (carriage return, line feed, cursor up, erase line, erase below), and,
// when `width` is given, a line longer than that wrapping onto the next row.
QStringList screen_of(const QString& bytes, int width = 0)
{
    // The model starts as one empty row with the cursor at its start, and it adds rows only when
    // the cursor moves below the last one.
    QStringList screen{QString()};
    int row = 0;
    int column = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        const QChar c = bytes.at(i);
        // ESC followed by '[' opens a control sequence. Its parameter runs up to the first letter,
        // and that letter is the command.
        if (c == QLatin1Char('\x1b') && i + 1 < bytes.size() && bytes.at(i + 1) == QLatin1Char('[')) {
            int end = i + 2;
            while (end < bytes.size() && !bytes.at(end).isLetter())
                ++end;
            // An empty or zero parameter counts as one. For example, "\x1b[A" moves up one row and
            // "\x1b[3A" moves up three.
            const int count = qMax(1, bytes.mid(i + 2, end - i - 2).toInt());
            const QChar command = bytes.at(end);
            // Moving up stops at row 0, so more ups than there are rows leave the cursor on the
            // top row.
            if (command == QLatin1Char('A'))
                row = qMax(0, row - count);
            else if (command == QLatin1Char('K'))
                screen[row].clear();
            else if (command == QLatin1Char('J')) {
                // Erase below keeps only the text left of the cursor on its row and drops every
                // row under it.
                screen[row] = screen[row].left(column);
                while (screen.size() > row + 1)
                    screen.removeLast();
            }
            // Jumps to the command letter; the loop's increment then steps past it.
            i = end;
        } else if (c == QLatin1Char('\r')) {
            // A carriage return keeps the row's text, so the characters that follow overwrite it
            // from the left.
            column = 0;
        } else if (c == QLatin1Char('\n')) {
            // A line feed moves to the next row, appending one at the bottom, and it also returns
            // to column 0.
            if (++row == screen.size())
                screen.append(QString());
            column = 0;
        } else if (c != QLatin1Char('\a')) {
            // Wrapping happens only when a character arrives with the cursor already at the edge.
            // A row of exactly `width` characters therefore stays one row. For example, with width
            // 40 the 41st character starts the next row at column 0.
            if (width > 0 && column == width) {
                if (++row == screen.size())
                    screen.append(QString());
                column = 0;
            }
            // Overwrites the character at the cursor. The row's left part is padded with spaces if
            // it is shorter than the cursor's column. For example, row "ab", column 4 and 'x' give
            // "ab  x".
            screen[row] = screen[row].left(column).leftJustified(column) + c + screen[row].mid(column + 1);
            ++column;
        }
    }
    // Only one trailing empty row is dropped: the one a final line feed opened. So "x\n" gives one
    // row.
    if (screen.last().isEmpty())
        screen.removeLast();
    return screen;
}

// A display on a terminal of the test's own, and what that terminal shows.
struct TerminalDisplay {
    // Members are built in declaration order, so `out` and `err` exist before `display` receives
    // them. The buffers are opened in the body, after every member is built.
    explicit TerminalDisplay(const QStringList& ports, ProductionDisplay::Options options = {}, int width = 0)
        : width(width), display(out, err, ports, with_terminal(options, width))
    {
        out_bytes.open(QIODevice::WriteOnly);
        err_bytes.open(QIODevice::WriteOnly);
    }
    // Terminal output is forced on and the bell off. A positive width becomes the columns the
    // display asks for; width 0 leaves `columns` as the caller gave it.
    static ProductionDisplay::Options with_terminal(ProductionDisplay::Options options, int width)
    {
        options.terminal = true;
        options.bell = false;
        if (width > 0)
            options.columns = [width] { return width; };
        return options;
    }
    // Only the error stream is modelled, since the lanes are drawn there. The summary tests read
    // the output stream's bytes directly.
    QStringList screen() const { return screen_of(QString::fromUtf8(err_bytes.data()), width); }

    // Zero means the model never wraps and the display gets no column count.
    const int width;
    QBuffer out_bytes;
    QBuffer err_bytes;
    // Each stream writes into its buffer, and each OutputLines writes through its stream.
    SharedStream out_stream{out_bytes};
    SharedStream err_stream{err_bytes};
    OutputLines out{out_stream};
    OutputLines err{err_stream};
    ProductionDisplay display;
};

// Only the port, kind and passed flag are set; every other field keeps the LaneEvent default.
LaneEvent event_on(const QString& port, LaneEvent::Kind kind, bool passed = false)
{
    LaneEvent event(kind);
    event.port = port;
    event.passed = passed;
    return event;
}

} // namespace

// What an operator sees on a terminal, the production line's lanes or a
// run's progress bars, read off a model of the terminal rather than off the bytes.
class TestTerminalDisplay : public QObject {
    Q_OBJECT
private slots:
    // The total under the lanes speaks of the day only when a record counted it.
    void the_total_speaks_of_the_day_only_with_a_record_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("total");
        // With a record, the day's total adds this run's result to the counts given. One passed
        // result on top of today_passed 7 makes 8, and the 2 failures stay 2.
        QTest::newRow("record") << true << QStringLiteral("today on this station and key file: passed 8, failed 2");
        // Without a record, the total counts this run alone.
        QTest::newRow("no record") << false << QStringLiteral("in all: passed 1, failed 0");
    }
    void the_total_speaks_of_the_day_only_with_a_record()
    {
        QFETCH(bool, recorded);
        QFETCH(QString, total);
        ProductionDisplay::Options options;
        options.recorded = recorded;
        if (recorded) {
            options.today_passed = 7;
            options.today_failed = 2;
        }
        TerminalDisplay terminal({QStringLiteral("/dev/pts/7")}, options);
        terminal.display.event(event_on(QStringLiteral("/dev/pts/7"), LaneEvent::Kind::result, true));
        terminal.display.close();
        const QStringList screen = terminal.screen();
        // The lane's line and the total line, nothing more.
        QCOMPARE(screen.size(), 2);
        // The lane's own counts are this run's, whether or not a record exists.
        QVERIFY2(screen.at(0).contains(QLatin1String("passed 1  failed 0")), qPrintable(screen.at(0)));
        QCOMPARE(screen.at(1), total);
    }

    // Ctrl+C's answer written while the lanes' lines stand on the screen
    // stays readable above them, whatever the lanes redraw afterwards.
    void a_note_stays_above_the_lanes_lines()
    {
        const QString a = QStringLiteral("/dev/pts/1");
        const QString b = QStringLiteral("/dev/pts/2");
        TerminalDisplay terminal({a, b});
        // Lane a waits and lane b burns, so both lines stand when the note is written.
        terminal.display.event(event_on(a, LaneEvent::Kind::ready));
        terminal.display.event(event_on(b, LaneEvent::Kind::burn_started));
        const QString note = QStringLiteral("vostrel-cli: no new chips");
        terminal.display.note(note);
        // This result redraws the lanes after the note, which must not overwrite it.
        terminal.display.event(event_on(b, LaneEvent::Kind::result, true));
        terminal.display.close();
        const QStringList screen = terminal.screen();
        // Note, two lanes and total. A redraw that ignored the note would overwrite it or leave a
        // stale lane row.
        QCOMPARE(screen.size(), 4);
        QCOMPARE(screen.at(0), note);
        // Lane a saw only `ready`, so it still waits.
        QVERIFY2(screen.at(1).startsWith(a) && screen.at(1).contains(QLatin1String("waiting for a chip")),
                 qPrintable(screen.at(1)));
        QVERIFY2(screen.at(2).startsWith(b) && screen.at(2).contains(QLatin1String("PASS")), qPrintable(screen.at(2)));
        // Only b's one passed result is counted.
        QCOMPARE(screen.at(3), QStringLiteral("in all: passed 1, failed 0"));
    }

    // The same for a run's progress bars: Ctrl+C's answer stays above them.
    void a_note_stays_above_the_progress_bars()
    {
        QBuffer bytes;
        bytes.open(QIODevice::WriteOnly);
        SharedStream stream(bytes);
        const QString a = QStringLiteral("/dev/pts/1");
        const QString b = QStringLiteral("/dev/pts/2");
        // The bars keep the order of the ports given: index 0 is a and index 1 is b.
        const std::unique_ptr<ProgressBoard> board = make_progress_board(stream, true, {a, b});
        board->update(0, QStringLiteral("burning"), 40);
        board->update(1, QStringLiteral("burning"), 20);
        const QString note = QStringLiteral("vostrel-cli: /dev/pts/1: the chip is burning");
        board->note(note);
        // Bar 0 moves to 60 after the note, and bar 1 keeps its 20.
        board->update(0, QStringLiteral("burning"), 60);
        board->close();
        const QStringList screen = screen_of(QString::fromUtf8(bytes.data()));
        // Exactly the note and two bars: no leftover row of bar 0 at 40%.
        QCOMPARE(screen.size(), 3);
        QCOMPARE(screen.at(0), note);
        QVERIFY2(screen.at(1).startsWith(a) && screen.at(1).contains(QLatin1String(" 60% burning")),
                 qPrintable(screen.at(1)));
        QVERIFY2(screen.at(2).startsWith(b) && screen.at(2).contains(QLatin1String(" 20% burning")),
                 qPrintable(screen.at(2)));
    }

    // Lines longer than the terminal is wide would wrap, and going up by the
    // lines written would then leave stale copies on the screen.
    void the_redrawn_lines_fit_a_narrow_terminal()
    {
        const int width = 40;
        // Longer than 40 columns, so written whole this port alone would wrap.
        const QString a = QStringLiteral("/dev/serial/by-id/usb-Vostrel_Programmer_0042-if00");
        const QString b = QStringLiteral("/dev/ttyUSB1");
        // The width reaches both the display's column count and the model's wrapping.
        TerminalDisplay terminal({a, b}, {}, width);
        // Lane a goes through a full cycle, and each event redraws the lanes.
        for (LaneEvent::Kind kind : {LaneEvent::Kind::ready, LaneEvent::Kind::chip_seated,
                                     LaneEvent::Kind::burn_started, LaneEvent::Kind::result})
            terminal.display.event(event_on(a, kind, true));
        terminal.display.close();
        const QStringList lanes = terminal.screen();
        // Two lanes and the total. A wrapped line would add rows, and going up by the lines
        // written would leave stale ones.
        QCOMPARE(lanes.size(), 3);
        for (const QString& line : lanes)
            QVERIFY2(line.size() < width, qPrintable(line));
        // The long port is cut to its first 39 characters, width minus one.
        QVERIFY(lanes.at(0).startsWith(a.left(width - 1)));
        QVERIFY(lanes.at(1).startsWith(b));

        QBuffer bytes;
        bytes.open(QIODevice::WriteOnly);
        SharedStream stream(bytes);
        // The bars get the same 40 columns through the callback.
        const std::unique_ptr<ProgressBoard> board = make_progress_board(stream, true, {a, b}, [] { return width; });
        board->update(0, QStringLiteral("burning"), 10);
        board->update(1, QStringLiteral("burning"), 10);
        board->note(QStringLiteral("a note")); // draws again at once, below it
        board->update(0, QStringLiteral("burning"), 90);
        board->close();
        const QStringList bars = screen_of(QString::fromUtf8(bytes.data()), width);
        // The note and two bars only.
        QCOMPARE(bars.size(), 3);
        QCOMPARE(bars.at(0), QStringLiteral("a note"));
        for (const QString& line : bars)
            QVERIFY2(line.size() < width, qPrintable(line));
    }

    // What an operator acts on (port, state, passed, failed, last cycle)
    // shows whole on a terminal as narrow as 80 columns, however the counts
    // have grown; a state too long for the room left is shortened rather than
    // pushing the counts off the line.
    void each_lane_shows_what_matters_at_common_widths_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("80 columns") << 80;
        QTest::newRow("100 columns") << 100;
        QTest::newRow("132 columns") << 132;
        // Zero means the width is unknown: the display gets no column count and the model does not
        // wrap.
        QTest::newRow("width unknown") << 0;
    }
    void each_lane_shows_what_matters_at_common_widths()
    {
        QFETCH(int, width);
        // What each lane's line must show once every event below is applied.
        struct Expected {
            QString port;
            QString state;
            int passed;
            int failed;
            QString cycle;
        };
        const QList<Expected> lanes{
            {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("waiting for a chip"), 128, 12, QStringLiteral("41.2 s")},
            {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("burning"), 7, 0, QStringLiteral("39.9 s")},
            {QStringLiteral("/dev/ttyUSB2"), QStringLiteral("remove chip, set it aside"), 0, 1,
             QStringLiteral("12.5 s")},
            {QStringLiteral("/dev/ttyUSB3"), QStringLiteral("programmer not answering"), 2, 0,
             QStringLiteral("40.0 s")},
            {QStringLiteral("/dev/ttyACM10"), QStringLiteral("programmer refused"), 0, 0, QStringLiteral("-")},
        };
        QStringList ports;
        for (const Expected& lane : lanes)
            ports << lane.port;
        TerminalDisplay terminal(ports, {}, width);
        // A failed result is set aside with a reason, and the cycle time is given in milliseconds.
        const auto result = [&](const QString& port, bool passed, double cycle_ms) {
            LaneEvent event = event_on(port, LaneEvent::Kind::result, passed);
            event.serial = QStringLiteral("005");
            event.cycle_ms = cycle_ms;
            event.set_aside = !passed;
            event.reason = passed ? QString() : QStringLiteral("burn_not_completed");
            terminal.display.event(event);
        };
        // Lane 0 fails 12 times, then passes 128 times. The cycle shown is the last result's,
        // 41234 ms as "41.2 s", not the failures' 45000. Removing the chip then leaves the lane
        // waiting.
        for (int i = 0; i < 12; ++i)
            result(lanes[0].port, false, 45000);
        for (int i = 0; i < 128; ++i)
            result(lanes[0].port, true, 41234);
        terminal.display.event(event_on(lanes[0].port, LaneEvent::Kind::removed));
        // Lane 1 passes 7 times at 39900 ms ("39.9 s") and then starts burning again.
        for (int i = 0; i < 7; ++i)
            result(lanes[1].port, true, 39900);
        terminal.display.event(event_on(lanes[1].port, LaneEvent::Kind::burn_started));
        // Lane 2's single failure sets the chip aside, giving its state, and 12500 ms reads "12.5
        // s".
        result(lanes[2].port, false, 12500);
        // The later result's 40000 ms gives "40.0 s". Then the programmer stops answering.
        result(lanes[3].port, true, 40100);
        result(lanes[3].port, true, 40000);
        terminal.display.event(event_on(lanes[3].port, LaneEvent::Kind::not_answering));
        // Lane 4 has no result, so its counts are 0 and its cycle is "-".
        LaneEvent refused = event_on(lanes[4].port, LaneEvent::Kind::refused);
        // A message long enough that even 132 columns leave no room for it after the port, state
        // and counts.
        refused.message = QStringLiteral("Версия прошивки программатора несовместима с платой: board 2.1, programmer "
                                         "2.1, firmware 3.3; this program needs firmware 2.3 or a later one");
        terminal.display.event(refused);
        terminal.display.close();

        const QStringList screen = terminal.screen();
        // One line per lane plus the total.
        QCOMPARE(screen.size(), lanes.size() + 1);
        for (int i = 0; i < lanes.size(); ++i) {
            const Expected& lane = lanes[i];
            const QString& line = screen.at(i);
            if (width > 0)
                QVERIFY2(line.size() < width, qPrintable(line));
            // The port opens the line, followed by a space.
            QVERIFY2(line.startsWith(lane.port + QLatin1Char(' ')), qPrintable(line));
            // Two spaces separate the state from what comes before it.
            QVERIFY2(line.contains(QLatin1String("  ") + lane.state), qPrintable(line));
            // Each count is a pattern. " +" allows any run of spaces between a label and its
            // value, so columns may be aligned. The cycle is escaped because "41.2 s" holds a dot.
            for (const QString& count :
                 {QStringLiteral("passed +%1  ").arg(lane.passed), QStringLiteral("failed +%1  ").arg(lane.failed),
                  QStringLiteral("cycle +%1").arg(QRegularExpression::escape(lane.cycle))})
                QVERIFY2(line.contains(QRegularExpression(count)), qPrintable(count + QStringLiteral(" in ") + line));
        }
        // The refusal's message is there when there is room for it.
        QCOMPARE(screen.at(4).contains(QLatin1String("needs firmware 2.3")), width == 0);
    }

    // A run that ends with rows still in the local spool says so last, in
    // words and in the summary's JSON, counted in the right number.
    void the_summary_ends_with_the_rows_left_in_the_spool_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("spooled");
        QTest::addColumn<QString>("last");
        // One row takes the singular wording, any other count the plural.
        QTest::newRow("one row") << false << 1 << "1 row waits in the local spool for the record server";
        QTest::newRow("three rows") << false << 3 << "3 rows wait in the local spool for the record server";
        // With nothing spooled, the last line is the total's own line.
        QTest::newRow("none") << false << 0 << "total ";
        // In JSON mode `last` is not read; the spooled count is checked in the JSON.
        QTest::newRow("JSON, one row") << true << 1 << QString();
        QTest::newRow("JSON, none") << true << 0 << QString();
    }
    void the_summary_ends_with_the_rows_left_in_the_spool()
    {
        QFETCH(bool, json);
        QFETCH(int, spooled);
        QFETCH(QString, last);
        ProductionDisplay::Options options;
        options.json = json;
        options.recorded = true;
        const QString port = QStringLiteral("/dev/ttyUSB0");
        TerminalDisplay terminal({port}, options);
        terminal.display.event(event_on(port, LaneEvent::Kind::result, true));
        terminal.display.close();
        // The summary is written after `close`, to the output stream rather than the lanes'
        // stream.
        terminal.display.summary(60, spooled);
        // Empty pieces are skipped, so a trailing LF does not make an empty last line.
        const QStringList out = QString::fromUtf8(terminal.out_bytes.data()).split('\n', Qt::SkipEmptyParts);
        if (!json) {
            QVERIFY2(out.last().startsWith(last), qPrintable(out.last()));
            return;
        }
        // The last line must parse as one JSON object.
        const QJsonObject total = QJsonDocument::fromJson(out.last().toUtf8()).object();
        QCOMPARE(total.value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
        QCOMPARE(total.value(QStringLiteral("port")).toString(), QStringLiteral("total"));
        // A default of -1 makes a missing key fail even when 0 rows are expected.
        QCOMPARE(total.value(QStringLiteral("spooled_rows")).toInt(-1), spooled);
    }
};

QTEST_GUILESS_MAIN(TestTerminalDisplay)
#include "test_terminal_display.moc"
