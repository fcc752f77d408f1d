// SPDX-License-Identifier: GPL-3.0-or-later
// The station's parts on their own: the command line, what a tile says after
// each of its lane's events, its accessible texts, the grid, and that every
// tile's texts fit a 1366x768 screen in both languages.
#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

#include "station/lane_tile.h"
#include "station/line_bar.h"
#include "station/line_view.h"
#include "station/station_options.h"
#include "station/station_translation.h"
#include "station/tile_grid.h"

// Registers the list type with Qt's meta-type system so that QTest::addColumn and QFETCH accept
// QList<LaneEvent> as a data column in a_tile_after_its_lanes_events.
Q_DECLARE_METATYPE(QList<LaneEvent>)

namespace {

using Kind = LaneEvent::Kind;

// Every event built by these helpers names /dev/ttyUSB0, the port of the tiles and states made
// below; the small-screen test rewrites the port for its probe tile.
LaneEvent lane(Kind kind)
{
    LaneEvent e(kind);
    e.port = QStringLiteral("/dev/ttyUSB0");
    return e;
}

// A burn_progress event; progress(40) is what a tile turns into "40 % done, do not take it out".
LaneEvent progress(int percent)
{
    LaneEvent e = lane(Kind::burn_progress);
    e.percent = percent;
    return e;
}

// Every result carries chip OLVA and a 3450 ms cycle, so the counts read "Cycle 3.5 s" and the
// wrong-kind instruction names OLVA; set_aside is false unless asked.
LaneEvent result(bool passed, const QString& reason = QString(), bool set_aside = false)
{
    LaneEvent e = lane(Kind::result);
    e.passed = passed;
    e.reason = reason;
    e.set_aside = set_aside;
    e.chip = ChipReply::olva;
    e.cycle_ms = 3450;
    return e;
}

// One whole cycle in the order a lane reports it: ready, chip seated, burn started, 40 %, result;
// a failed chip is marked to be set aside and a passed one is not.
QList<LaneEvent> burnt(bool passed, const QString& reason = QString())
{
    return {lane(Kind::ready), lane(Kind::chip_seated), lane(Kind::burn_started), progress(40),
            result(passed, reason, !passed)};
}

// Each state a tile can be in, with the longest texts of each.
QList<QList<LaneEvent>> every_state()
{
    // Each entry is one event sequence, applied in order to a fresh tile.
    QList<QList<LaneEvent>> states;
    // States reached by a single event on their own.
    for (Kind kind :
         {Kind::ready, Kind::not_answering, Kind::lost, Kind::refused, Kind::record_lost, Kind::awaiting_removal,
          Kind::earlier_burn_interrupted, Kind::quota_pending, Kind::quota_reached, Kind::failures_in_a_row})
        states << QList<LaneEvent>{lane(kind)};
    // A chip seated but not yet burning, then a burn at 99 %, a two-digit percent.
    states << QList<LaneEvent>{lane(Kind::ready), lane(Kind::chip_seated)};
    states << QList<LaneEvent>{lane(Kind::ready), lane(Kind::chip_seated), lane(Kind::burn_started), progress(99)};
    // A pass and one failure for each reason, so each reason's own instruction is measured.
    states << burnt(true) << burnt(false, QStringLiteral("burn_not_completed")) << burnt(false, QStringLiteral("lost"))
           << burnt(false, QStringLiteral("no_reply"));
    // A wrong kind fails without a burn_started, as nothing is sent to such a chip.
    QList<LaneEvent> refused = {lane(Kind::ready), lane(Kind::chip_seated),
                                result(false, QStringLiteral("wrong_chip_kind"))};
    states << refused;
    // The longest FAIL: the reason line kept while the programmer is lost.
    QList<LaneEvent> lost_after_fail = burnt(false, QStringLiteral("burn_not_completed"));
    lost_after_fail << lane(Kind::lost);
    states << lost_after_fail;
    // Each state is preceded by a long history, so its counts and port line are the widest.
    for (QList<LaneEvent>& s : states) {
        // A serial number and many chips: the longest port line and counts.
        LaneEvent numbered = lane(Kind::ready);
        // Gives the ready event a serial number, as the comment above says.
        numbered.serial = QStringLiteral("255");
        s.prepend(numbered);
        // Prepended before the numbered ready, 1234 results run first; i % 10 == 0 fails 124 of
        // them (0, 10, …, 1230), so the counts reach 1110 passed and 124 failed.
        for (int i = 0; i < 1234; ++i)
            s.prepend(result(i % 10 != 0, QStringLiteral("burn_not_completed")));
    }
    // Sixteen states in all: ten single events and six built sequences.
    return states;
}

} // namespace

// Tests each station part directly, with no programmer attached and no window running.
class TestStationParts : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an argument list with the exact error expected; an empty error means the
    // arguments are taken.
    void the_command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: taken
        // Splitting on spaces yields the argv; -P and --port both add a port, and -v turns verbose
        // on.
        QTest::newRow("everything") << QStringLiteral("-P /dev/ttyUSB0 --port /dev/ttyUSB1 --record line.sqlite "
                                                      "--station line1-B --operator Ann --kind olva --yes --quiet "
                                                      "-v keys.txt")
                                           .split(QLatin1Char(' '))
                                    << QString();
        // No arguments at all are taken, because the window asks for what is missing.
        QTest::newRow("nothing: all chosen in the window") << QStringList{} << QString();
        QTest::newRow("a kind of no chip")
            << QStringList{"--kind", "kiln", "keys.txt"} << QStringLiteral("unknown chip kind 'kiln' (kirn or olva)");
        QTest::newRow("two key files") << QStringList{"--kind", "kirn", "a.txt", "b.txt"}
                                       << QStringLiteral("one key file at most (got 'a.txt', 'b.txt')");
        QTest::newRow("an unknown option")
            << QStringList{"--recrod", "x.csv"} << QStringLiteral("Unknown option 'recrod'.");
        // The newline in "line\n2" is the fifth character counting from one, hence "at character
        // 5".
        QTest::newRow("a station with a newline")
            << QStringList{"--station", "line\n2"}
            << QStringLiteral("--station holds a control character (U+000A at character 5); a name is plain text, "
                              "with no newline, tab or escape");
        QTest::newRow("an empty operator")
            << QStringList{"--operator", ""} << QStringLiteral("--operator needs a name");
        QTest::newRow("an empty record") << QStringList{"--record", ""}
                                         << QStringLiteral("--record needs a file name or a postgresql:// URL");
        // A port repeated is refused rather than run as two lanes.
        QTest::newRow("a port twice") << QStringList{"-P", "/dev/ttyUSB0", "-P", "/dev/ttyUSB0"}
                                      << QStringLiteral("the port /dev/ttyUSB0 is given twice");
    }
    // A program name is placed first, since the parser takes the whole argv; the message must
    // match exactly, and a value comes back only when no error is expected.
    void the_command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QString why;
        const std::optional<StationOptions> o =
            parse_station_options(QStringList{QStringLiteral("vostrel-station")} + arguments, why);
        QCOMPARE(why, error);
        QCOMPARE(o.has_value(), error.isEmpty());
        // Only the "everything" row is both taken and non-empty, so these checks are written for
        // its arguments.
        if (o && !arguments.isEmpty()) {
            QCOMPARE(o->ports, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
            QCOMPARE(o->record, QStringLiteral("line.sqlite"));
            QCOMPARE(o->station, QStringLiteral("line1-B"));
            QCOMPARE(o->operator_name, QStringLiteral("Ann"));
            // kind is an optional, so it is compared with an optional holding olva.
            QCOMPARE(o->kind, std::optional<KeyKind>(KeyKind::olva));
            QCOMPARE(o->key_file, QStringLiteral("keys.txt"));
            QVERIFY(o->yes && o->quiet && o->verbose);
        }
    }

    // A line given on the command line keeps a record, or is said plainly not to.
    void a_line_given_needs_a_record_or_the_word_that_it_has_none_data()
    {
        // Same form as the_command_line_data: an empty error means taken.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: taken
        // Given a kind or a job, the parser demands either --record or an explicit --no-record.
        const QString needed = QStringLiteral(
            "the station keeps a record of every chip: give --record TARGET, or --no-record to run without one");
        QTest::newRow("a key file, no record") << QStringList{"--kind", "kirn", "keys.txt"} << needed;
        QTest::newRow("a job, no record") << QStringList{"--job", "job.json"} << needed;
        QTest::newRow("a key file, --no-record")
            << QStringList{"--kind", "kirn", "--no-record", "keys.txt"} << QString();
        QTest::newRow("a key file, a record")
            << QStringList{"--kind", "kirn", "--record", "a.csv", "keys.txt"} << QString();
        // Both given at once is a contradiction and refused.
        QTest::newRow("both") << QStringList{"--record", "a.csv", "--no-record"}
                              << QStringLiteral("--record and --no-record contradict each other");
        // The window asks for it with the rest.
        QTest::newRow("nothing given") << QStringList{} << QString();
    }
    // Same pattern as the_command_line; for every row that is taken, it also checks the no_record
    // flag.
    void a_line_given_needs_a_record_or_the_word_that_it_has_none()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QString why;
        const std::optional<StationOptions> o =
            parse_station_options(QStringList{QStringLiteral("vostrel-station")} + arguments, why);
        QCOMPARE(why, error);
        QCOMPARE(o.has_value(), error.isEmpty());
        // no_record is true exactly when --no-record appears among the arguments.
        if (o)
            QCOMPARE(o->no_record, arguments.contains(QStringLiteral("--no-record")));
    }

    // A job brings its kind and keys: neither is taken beside it.
    void the_command_line_of_a_job_data()
    {
        // A job supplies the kind and keys itself, so a kind or key file given alongside it is
        // refused.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: taken
        QTest::newRow("a job") << QStringList{"--job", "job.json", "--stop-after-failures", "5", "--no-record"}
                               << QString();
        QTest::newRow("a job and a kind")
            << QStringList{"--job", "job.json", "--kind", "kirn"}
            << QStringLiteral("--kind comes from the job: give --job, or --kind and a key file, not both");
        QTest::newRow("a job and a key file")
            << QStringList{"--job", "job.json", "keys.txt"}
            << QStringLiteral("the keys come from the job: give --job, or --kind and a key file, not both (got "
                              "'keys.txt')");
        QTest::newRow("an empty job") << QStringList{"--job", ""} << QStringLiteral("--job needs a job file");
        // The count must be a number from 0 to 1000; both the negative and the word are refused
        // with the raw text quoted.
        QTest::newRow("failures below 0")
            << QStringList{"--stop-after-failures", "-1"}
            << QStringLiteral("--stop-after-failures takes a count from 0 (never) to 1000, not '-1'");
        QTest::newRow("failures as a word")
            << QStringList{"--stop-after-failures", "three"}
            << QStringLiteral("--stop-after-failures takes a count from 0 (never) to 1000, not 'three'");
    }
    // Only the "a job" row is taken, so its fields are checked: five failures, no kind, no key
    // file.
    void the_command_line_of_a_job()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QString why;
        const std::optional<StationOptions> o =
            parse_station_options(QStringList{QStringLiteral("vostrel-station")} + arguments, why);
        QCOMPARE(why, error);
        QCOMPARE(o.has_value(), error.isEmpty());
        if (o) {
            QCOMPARE(o->job_file, QStringLiteral("job.json"));
            QCOMPARE(o->stop_after_failures, 5);
            QVERIFY(!o->kind);
            QVERIFY(o->key_file.isEmpty());
        }
        // With no arguments the stop-after-failures count defaults to 3; why is reused here, as
        // the parse succeeds.
        const std::optional<StationOptions> plain = parse_station_options({QStringLiteral("vostrel-station")}, why);
        QVERIFY(plain);
        QCOMPARE(plain->stop_after_failures, 3);
    }

    // A lane held after chips failed in a row: the tile says so, and its
    // button, there only then, is the operator's word for that lane.
    void a_held_tiles_button()
    {
        // Large enough for the held state's button to lie within the tile.
        LaneTile tile(QStringLiteral("/dev/ttyUSB0"));
        tile.resize(420, 280);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        // Records each again_asked emission together with its port argument.
        QSignalSpy asked(&tile, &LaneTile::again_asked);
        // A failed burn, the chip taken out, then failures in a row: the lane is held.
        for (const LaneEvent& e : burnt(false, QStringLiteral("burn_not_completed")) +
                                      QList<LaneEvent>{lane(Kind::removed), lane(Kind::failures_in_a_row)})
            tile.apply(e);
        QCOMPARE(tile.state().headline(), QStringLiteral("Held after failures"));
        QVERIFY(tile.again_button()->isVisible());
        QCOMPARE(tile.again_button()->text(), QStringLiteral("Take chips again"));
        // The button must lie wholly inside the tile, not clipped at its edge.
        QVERIFY(tile.rect().contains(tile.again_button()->geometry()));
        QVERIFY(tile.texts_fit());
        // A click sends again_asked exactly once, carrying this tile's port.
        QTest::mouseClick(tile.again_button(), Qt::LeftButton);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), QStringLiteral("/dev/ttyUSB0"));
        // A resumed lane goes back to waiting, and its button is hidden.
        tile.apply(lane(Kind::resumed));
        QCOMPARE(tile.state().activity(), TileState::Activity::waiting);
        QVERIFY(!tile.again_button()->isVisible());
        // None of these events brings the button back; it appears only while held.
        for (Kind kind : {Kind::ready, Kind::quota_pending, Kind::quota_reached, Kind::lost}) {
            tile.apply(lane(kind));
            QVERIFY(!tile.again_button()->isVisible());
        }
    }

    // Tone is stored as an int column; sounds is how many applied events returned true.
    void a_tile_after_its_lanes_events_data()
    {
        QTest::addColumn<QList<LaneEvent>>("events");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<int>("tone");
        QTest::addColumn<int>("sounds");
        using Tone = TileState::Tone;
        // With no events the tile is still opening its port.
        QTest::newRow("starting") << QList<LaneEvent>{} << "Starting"
                                  << "Opening the port" << int(Tone::idle) << 0;
        QTest::newRow("ready") << QList<LaneEvent>{lane(Kind::ready)} << "Waiting for a chip"
                               << "Put a chip in" << int(Tone::ready) << 0;
        QTest::newRow("burning") << QList<LaneEvent>{lane(Kind::ready), lane(Kind::chip_seated),
                                                     lane(Kind::burn_started), progress(40)}
                                 << "Burning"
                                 << "40 % done, do not take it out" << int(Tone::busy) << 0;
        QTest::newRow("passed") << burnt(true) << "PASS"
                                << "Remove the chip" << int(Tone::pass) << 0;
        // A failure to set aside gives a two-line instruction, the reason first, and sounds once.
        QTest::newRow("failed, to be set aside")
            << burnt(false, QStringLiteral("burn_not_completed")) << "FAIL"
            << "Burn not completed: set it aside\nRemove the chip" << int(Tone::fail) << 1;
        // The FAIL headline and its reason stay while the programmer is lost; only the second line
        // changes.
        QList<LaneEvent> fail_then_lost = burnt(false, QStringLiteral("lost"));
        fail_then_lost << lane(Kind::lost);
        QTest::newRow("a FAIL stays while the programmer is lost")
            << fail_then_lost << "FAIL"
            << "Programmer lost in the burn: set it aside\nProgrammer lost, looking for it" << int(Tone::fail) << 1;
        // Back and ready again, the FAIL holds until the chip is removed.
        QList<LaneEvent> fail_then_back = fail_then_lost;
        fail_then_back << lane(Kind::back) << lane(Kind::ready) << lane(Kind::awaiting_removal);
        QTest::newRow("and when it is back, until the chip is out")
            << fail_then_back << "FAIL"
            << "Programmer lost in the burn: set it aside\nRemove the chip" << int(Tone::fail) << 1;
        QList<LaneEvent> fail_then_out = fail_then_back;
        fail_then_out << lane(Kind::removed);
        // Removal ends the FAIL; the sound count stays 1, as it is summed over the whole sequence.
        QTest::newRow("the chip taken out ends the FAIL") << fail_then_out << "Waiting for a chip"
                                                          << "Put a chip in" << int(Tone::ready) << 1;
        // Not answering after a pass keeps PASS and its tone, with only the instruction changed.
        QList<LaneEvent> silent = burnt(true);
        silent << lane(Kind::not_answering);
        QTest::newRow("not answering with a chip to take out") << silent << "PASS"
                                                               << "Programmer not answering" << int(Tone::pass) << 0;
        // The same list extended: answering again restores "Remove the chip".
        silent << lane(Kind::answering);
        QTest::newRow("answering again") << silent << "PASS"
                                         << "Remove the chip" << int(Tone::pass) << 0;
        QTest::newRow("not answering") << QList<LaneEvent>{lane(Kind::ready), lane(Kind::not_answering)}
                                       << "Programmer not answering"
                                       << "Check its cable and power" << int(Tone::warning) << 0;
        // A chip found at the start is asked out before it can be burnt.
        QTest::newRow("on the board at the start")
            << QList<LaneEvent>{lane(Kind::ready), lane(Kind::awaiting_removal)} << "Remove the chip"
            << "It was there at the start: put it back to burn it" << int(Tone::ready) << 0;
        // After an interrupted burn, a chip on the board may be burnt, so it is set aside instead.
        QTest::newRow("there since a burn that never ended")
            << QList<LaneEvent>{lane(Kind::earlier_burn_interrupted), lane(Kind::ready), lane(Kind::awaiting_removal)}
            << "Remove the chip"
            << "It may be burnt: set it aside" << int(Tone::ready) << 0;
        QTest::newRow("a burn that never ended, no chip on the board")
            << QList<LaneEvent>{lane(Kind::earlier_burn_interrupted)} << "Last burn never ended"
            << "Set the chip of that burn aside: it may be burnt" << int(Tone::warning) << 0;
        // A lost record stops new burns, shown with a warning tone.
        QTest::newRow("waiting for the record")
            << QList<LaneEvent>{lane(Kind::ready), lane(Kind::record_lost)} << "Waiting for the record"
            << "A chip put in waits until the record is back" << int(Tone::warning) << 0;
        // A refused programmer burns nothing and shows the fail tone.
        QTest::newRow("refused") << QList<LaneEvent>{lane(Kind::refused)} << "Programmer refused"
                                 << "Its version does not fit: no chip is burnt here" << int(Tone::fail) << 0;
        // The instruction names OLVA, the chip the result reports.
        QList<LaneEvent> wrong = {lane(Kind::ready), lane(Kind::chip_seated),
                                  result(false, QStringLiteral("wrong_chip_kind"))};
        QTest::newRow("the wrong kind") << wrong << "FAIL"
                                        << "Wrong chip kind\nIt is OLVA: nothing was sent\nRemove the chip"
                                        << int(Tone::fail) << 1;
    }
    // Applies the events to a TileState alone, with no widget, and counts apply's true returns as
    // sounds.
    void a_tile_after_its_lanes_events()
    {
        QFETCH(QList<LaneEvent>, events);
        QFETCH(QString, headline);
        QFETCH(QString, instruction);
        QFETCH(int, tone);
        QFETCH(int, sounds);
        TileState state(QStringLiteral("/dev/ttyUSB0"));
        int sounded = 0;
        for (const LaneEvent& e : events)
            sounded += state.apply(e) ? 1 : 0;
        QCOMPARE(state.headline(), headline);
        QCOMPARE(state.instruction(), instruction);
        QCOMPARE(int(state.tone()), tone);
        QCOMPARE(sounded, sounds);
    }

    // A pass, removal, then a failure: one of each, with the 3450 ms cycle shown as 3.5 s.
    void the_counts_and_the_lanes_end()
    {
        TileState state(QStringLiteral("/dev/ttyUSB0"));
        for (const LaneEvent& e :
             burnt(true) + QList<LaneEvent>{lane(Kind::removed)} + burnt(false, QStringLiteral("lost")))
            state.apply(e);
        QCOMPARE(state.passed(), 1);
        QCOMPARE(state.failed(), 1);
        QCOMPARE(state.counts_text(), QStringLiteral("Passed 1 · Failed 1 · Cycle 3.5 s"));
        // Ending the lane stops it but keeps the last headline, FAIL.
        state.lane_ended();
        QCOMPARE(state.activity(), TileState::Activity::stopped);
        QCOMPARE(state.headline(), QStringLiteral("FAIL"));
        // A refused lane stays refused when it ends, rather than becoming stopped.
        TileState refused(QStringLiteral("/dev/ttyUSB1"));
        refused.apply(lane(Kind::refused));
        refused.lane_ended();
        QCOMPARE(refused.activity(), TileState::Activity::refused);
    }

    // What assistive technology reads of a tile: its port, its state, its counts.
    void a_tiles_accessible_texts()
    {
        // The serial 007 from the ready event ends the description as "Programmer 007.".
        LaneTile tile(QStringLiteral("/dev/ttyUSB0"));
        tile.show();
        LaneEvent ready = lane(Kind::ready);
        ready.serial = QStringLiteral("007");
        for (const LaneEvent& e : QList<LaneEvent>{ready} + burnt(false, QStringLiteral("burn_not_completed")))
            tile.apply(e);
        // The accessible interface is what assistive technology queries for the widget.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&tile);
        QVERIFY(read);
        QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Programmer on /dev/ttyUSB0"));
        QCOMPARE(read->text(QAccessible::Description),
                 QStringLiteral("FAIL. Burn not completed: set it aside. Remove the chip. Passed 0, failed 1, last "
                                "cycle 3.5 s. Programmer 007."));
        // A new burn replaces the FAIL texts, while the counts and last cycle carry over.
        tile.apply(lane(Kind::removed));
        tile.apply(lane(Kind::chip_seated));
        tile.apply(lane(Kind::burn_started));
        tile.apply(progress(60));
        QCOMPARE(read->text(QAccessible::Description),
                 QStringLiteral("Burning. 60 % done, do not take it out. Passed 0, failed 1, last cycle 3.5 s. "
                                "Programmer 007."));
    }

    // Room 1350x560, smallest tile 180x120; for 24 tiles, 6x4 needs 1080x480, which fits.
    void the_grid_shape_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("1") << 1 << 1 << 1;
        QTest::newRow("2") << 2 << 2 << 1;
        QTest::newRow("4") << 4 << 2 << 2;
        QTest::newRow("6") << 6 << 3 << 2;
        QTest::newRow("8") << 8 << 4 << 2;
        QTest::newRow("12") << 12 << 4 << 3;
        QTest::newRow("24") << 24 << 6 << 4;
    }
    void the_grid_shape()
    {
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(int, rows);
        // grid_shape returns a shape only when one fits the room.
        const std::optional<GridShape> shape = grid_shape(count, QSize(1350, 560), QSize(180, 120));
        QVERIFY(shape);
        QCOMPARE(shape->columns, columns);
        QCOMPARE(shape->rows, rows);
        // A room too small for every shape leaves the choice to the grid.
        QCOMPARE(grid_shape(count, QSize(170, 110), QSize(180, 120)).has_value(), count == 1);
    }

    // The line on a 1366x768 screen, less a title bar and a panel: every
    // tile shown whole, with no scrolling, each of its texts at a readable
    // size, in either language.
    void the_tiles_fit_a_small_screen_data()
    {
        // Eight rows: four tile counts in each of two languages.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("language");
        for (const char* language : {"en", "ru"})
            for (int count : {1, 4, 8, 24})
                QTest::addRow("%d tiles, %s", count, language) << count << QString::fromLatin1(language);
    }
    void the_tiles_fit_a_small_screen()
    {
        QFETCH(int, count);
        QFETCH(QString, language);
        // Installed for this row only and removed at the end, so no row inherits another's
        // language.
        QTranslator translator;
        QVERIFY(load_station_translation(translator, QLocale(language)));
        QApplication::installTranslator(&translator);
        QStringList ports;
        // Ports from ttyUSB10 upward, so every name has two digits.
        for (int i = 0; i < count; ++i)
            ports << QStringLiteral("/dev/ttyUSB%1").arg(i + 10);
        // 64 pixels are taken off the height for the title bar and panel.
        const QSize screen(1366, 768 - 64);
        LineView view(ports);
        // The view's minimum size must fit before it is resized; the failure message prints that
        // size.
        QVERIFY2(view.minimumSizeHint().width() <= screen.width() && view.minimumSizeHint().height() <= screen.height(),
                 qPrintable(
                     QStringLiteral("%1x%2").arg(view.minimumSizeHint().width()).arg(view.minimumSizeHint().height())));
        view.resize(screen);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect room = view.rect();
        const QList<LaneTile*> tiles = view.grid()->tiles();
        QCOMPARE(tiles.size(), count);
        for (LaneTile* tile : tiles) {
            // The tile's rectangle in view coordinates, to be compared against the view's own.
            const QRect at(tile->mapTo(&view, QPoint(0, 0)), tile->size());
            QVERIFY2(room.contains(at), qPrintable(tile->state().port()));
            QVERIFY(tile->width() >= tile->minimumSizeHint().width());
            QVERIFY(tile->height() >= tile->minimumSizeHint().height());
        }
        // Every state's texts, on the last tile (all are of one size).
        int state_number = 0;
        // Each state goes on a fresh probe the size of the last tile; each event's port is
        // rewritten from /dev/ttyUSB0 to the probe's.
        for (const QList<LaneEvent>& state : every_state()) {
            LaneTile probe(ports.last());
            probe.resize(tiles.last()->size());
            for (LaneEvent e : state) {
                e.port = ports.last();
                probe.apply(e);
            }
            // On failure, the message names the state's index and its three texts.
            QVERIFY2(probe.texts_fit(), qPrintable(QStringLiteral("state %1: %2 / %3 / %4")
                                                       .arg(state_number)
                                                       .arg(probe.state().headline(), probe.state().instruction(),
                                                            probe.state().counts_text())));
            // A held lane's button, its words whole, within the tile.
            if (probe.state().activity() == TileState::Activity::held) {
                const QPushButton* again = probe.again_button();
                QVERIFY(probe.rect().contains(again->geometry()));
                // The button's text needs 8 pixels of margin across and a full line of height.
                QVERIFY2(QFontMetrics(again->font()).horizontalAdvance(again->text()) + 8 <= again->width() &&
                             QFontMetrics(again->font()).height() <= again->height(),
                         qPrintable(again->text()));
            }
            ++state_number;
        }
        // Removed so the next row starts from the application's own language.
        QApplication::removeTranslator(&translator);
    }

    // The bar's texts, first with no record and then with one.
    void the_line_bar()
    {
        LineBar bar;
        // With no record set, only this run is counted.
        QCOMPARE(bar.today_text(), QStringLiteral("Today: no record, so only this run is counted"));
        QCOMPARE(bar.record_text(), QStringLiteral("Record: none"));
        RecordTotals today;
        today.passed = 30;
        today.failed = 2;
        // Today's totals from the record, 30 passed and 2 failed, are added to the run's own
        // counts.
        bar.set_record(QStringLiteral("postgresql://station:***@db/line"), today, QString());
        for (bool passed : {true, true, true, false})
            bar.count(passed);
        // Four chips over 1800 s make 8 an hour; 3 of 4 is 75.0 %; today 33 of 36 is 91.7 %.
        bar.refresh(1800, 0);
        QCOMPARE(bar.run_text(), QStringLiteral("This run: passed 3, failed 1, yield 75.0 %, 8 chips an hour"));
        QCOMPARE(bar.today_text(),
                 QStringLiteral("Today on this station and key file: passed 33, failed 3, yield 91.7 %"));
        QCOMPARE(bar.record_text(), QStringLiteral("Record: postgresql://station:***@db/line"));
        // Over 30 s the rate is shown as a dash; the second argument now puts 4 rows into the
        // record text.
        bar.refresh(30, 4);
        // Under a minute there is no rate to speak of.
        QCOMPARE(bar.run_text(), QStringLiteral("This run: passed 3, failed 1, yield 75.0 %, – chips an hour"));
        QVERIFY(bar.record_text().startsWith(QStringLiteral("Record: postgresql://station:***@db/line; 4 row")));
        // Without totals and with an error, today's text gives the record's error instead of
        // counts.
        bar.set_record(QStringLiteral("line.sqlite"), std::nullopt, QStringLiteral("database is locked"));
        QCOMPARE(bar.today_text(), QStringLiteral("Today: the record could not tell (database is locked)"));
    }
};

// Creates the application object, then runs every test slot of the class.
QTEST_MAIN(TestStationParts)
#include "test_station_parts.moc"
