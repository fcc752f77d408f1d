// SPDX-License-Identifier: GPL-3.0-or-later
// The station window in-process against virtual programmers, through the
// real serial layer, with short timings: what each tile shows as the chips
// are put in and taken out, the operator's digits, and the two stops.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <chrono>

#include "production/job_file.h"
#include "protocol/codes.h"
#include "silent_postgres_server.h"
#include "station/arming_panel.h"
#include "station/line_bar.h"
#include "station/station_translation.h"
#include "station_test_support.h"

using namespace std::chrono_literals;
using namespace station_test;

class TestStationWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A record's local spool, should one be made, stays in the test's folder.
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
        // As the program starts in an English locale.
        QVERIFY(load_station_translation(english_, QLocale(QLocale::English)));
        // Installed for the whole application and kept as a member, so the English texts the tests
        // compare, such as "PASS", match what the tiles show.
        QApplication::installTranslator(&english_);
    }

    void a_chip_seated_is_burnt_once_and_its_tile_says_pass()
    {
        sim::VirtualProgrammer programmer;
        // The socket starts empty, so the tile reaches waiting before any chip appears.
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(4, 20ms);
        QTemporaryDir dir;
        const QString record = dir.filePath("line.sqlite");
        const QString port = port_of(programmer);
        // The key file holds three keys; 246 checks that they reach the programmer in file order.
        StationWindow window(line_options({port}, write_keys(dir, "5\n17\n63\n"), record), station_timing());
        window.show();
        // The record opens away from the window's thread; then the line starts.
        QTRY_COMPARE_WITH_TIMEOUT(window.page(), StationWindow::Page::line, 5000);
        // Waiting for the waiting state before seating the chip makes the tile see the chip being
        // put in.
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port), QStringLiteral("PASS"), 5000);
        // A reference to the tile's state, so later checks read it as it changes.
        const TileState& tile = tile_of(window, port)->state();
        QCOMPARE(tile.tone(), TileState::Tone::pass);
        QCOMPARE(tile.instruction(), QStringLiteral("Remove the chip"));
        QCOMPARE(tile.passed(), 1);
        QVERIFY(tile.last_cycle_ms().has_value());
        QCOMPARE(programmer.last_burnt_keys(), (Bytes{5, 17, 63}));
        QVERIFY(window.line_view()->bar()->run_text().contains(QStringLiteral("passed 1, failed 0")));
        // Left in the socket across many requests, it is not burnt again, and its PASS stays.
        const int requests = count_of(programmer.received_bytes(), codes::identify);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) > requests + 10, 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 1);
        QCOMPARE(headline_of(window, port), QStringLiteral("PASS"));
        // Taken out: the tile waits for the next.
        programmer.set_chip(sim::ChipKind::none);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port), QStringLiteral("Waiting for a chip"), 5000);
        // Taking the chip out clears the verdict.
        QCOMPARE(tile.verdict(), TileState::Verdict::none);

        // Made before the stop is asked, so the window's ending is watched from the start.
        const Ending ending(window);
        window.request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(ending.finished(), 5000);
        QVERIFY(!window.isVisible());
        // Exit status 0 after a normal stop; compare 130 when a burn is cut short.
        QCOMPARE(window.exit_status(), 0);
        const QList<StoredRow> rows = rows_of(record);
        // One burnt chip gives exactly one record row.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row.result, RecordResult::passed);
    }

    // A chip of the other kind: FAIL on its tile, why, nothing sent, nothing
    // to set aside; the FAIL stays until the chip is out, and sounds unless --quiet.
    void the_wrong_kind_is_refused_on_its_tile_with_nothing_sent_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("with sound") << false;
        QTest::newRow("--quiet") << true;
    }
    void the_wrong_kind_is_refused_on_its_tile_with_nothing_sent()
    {
        QFETCH(bool, quiet);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QTemporaryDir dir;
        const QString port = port_of(programmer);
        StationOptions options = line_options({port}, write_keys(dir, "5\n"));
        options.quiet = quiet;
        StationWindow window(options, station_timing());
        // The spy is made before show, so a sound at any point is counted.
        QSignalSpy sounds(&window, &StationWindow::sounded);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 5000);
        programmer.set_chip(sim::ChipKind::olva);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port), QStringLiteral("FAIL"), 5000);
        const TileState& tile = tile_of(window, port)->state();
        QCOMPARE(tile.tone(), TileState::Tone::fail);
        QVERIFY(!tile.set_aside());
        // The instruction's lines are joined with newlines: the reason, what the chip is, then
        // what to do.
        QCOMPARE(tile.instruction(), QStringLiteral("Wrong chip kind\nIt is OLVA: nothing was sent\nRemove the chip"));
        QCOMPARE(tile.failed(), 1);
        // Exactly one sound for the refused chip, or none when quiet.
        QCOMPARE(sounds.count(), quiet ? 0 : 1);
        // Many requests later the chip is still there, and so is its FAIL.
        const int requests = count_of(programmer.received_bytes(), codes::identify);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) > requests + 10, 5000);
        QCOMPARE(headline_of(window, port), QStringLiteral("FAIL"));
        const Bytes wire = programmer.received_bytes();
        // Neither kind's burn code was ever sent.
        QCOMPARE(count_of(wire, codes::kirn_burn) + count_of(wire, codes::olva_burn), 0);
        // The many polls of the same chip did not count it as failed again.
        QCOMPARE(tile.failed(), 1);
        programmer.set_chip(sim::ChipKind::none);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port), QStringLiteral("Waiting for a chip"), 5000);
        // Taking the chip out makes no second sound.
        QCOMPARE(sounds.count(), quiet ? 0 : 1);
    }

    void a_programmer_unplugged_shows_lost_and_comes_back()
    {
        QTemporaryDir dir;
        // A named link in the test's folder gives the programmer a fixed port name that unplug can
        // remove and plug can bring back.
        const QString name = dir.filePath("ttyVostrelStation0");
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QVERIFY(programmer.link_as(name.toStdString()));
        StationWindow window(line_options({name}, write_keys(dir, "9\n")), station_timing());
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, name), TileState::Activity::waiting, 5000);
        programmer.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, name), QStringLiteral("Programmer lost, looking for it"), 5000);
        // A lost programmer shows the warning tone, not fail.
        QCOMPARE(tile_of(window, name)->state().tone(), TileState::Tone::warning);
        QVERIFY(programmer.plug());
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, name), QStringLiteral("Waiting for a chip"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, name), QStringLiteral("PASS"), 5000);
        // After the programmer comes back, the burn still uses the file's key.
        QCOMPARE(programmer.last_burnt_keys(), Bytes{9});
    }

    // Stop during a burn: the burn ends and is recorded, then the window
    // closes. Stop again: it is cut short and recorded as interrupted. The
    // window's close request is the same Stop.
    void stop_during_a_burn_data()
    {
        // The rows cover one or two requests, each made by the Stop button or by closing the
        // window.
        QTest::addColumn<int>("stops");
        QTest::addColumn<bool>("by_closing");
        QTest::addColumn<int>("ticks");
        QTest::newRow("Stop once: followed to its end") << 1 << false << 20;
        // The cut-short rows give the burn more ticks, so it is still under way when the second
        // request comes.
        QTest::newRow("Stop twice: cut short") << 2 << false << 100;
        QTest::newRow("closed once: followed to its end") << 1 << true << 20;
        QTest::newRow("closed twice: cut short") << 2 << true << 100;
    }
    void stop_during_a_burn()
    {
        QFETCH(int, stops);
        QFETCH(bool, by_closing);
        QFETCH(int, ticks);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(ticks, 40ms);
        QTemporaryDir dir;
        const QString record = dir.filePath("line.sqlite");
        const QString port = port_of(programmer);
        StationWindow window(line_options({port}, write_keys(dir, "9\n"), record), station_timing());
        const Ending ending(window);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::burning, 5000);
        QPushButton* stop = window.line_view()->stop_button();
        // The same request goes through either the button or the window's close.
        const auto ask = [&] {
            if (by_closing)
                window.close();
            else
                QTest::mouseClick(stop, Qt::LeftButton);
        };
        ask();
        // The first request during a burn keeps the window open; the note names the busy port, and
        // the button turns into "Stop at once".
        QVERIFY(window.isVisible());
        QVERIFY2(window.line_view()->bar()->note_text().contains(port),
                 qPrintable(window.line_view()->bar()->note_text()));
        QCOMPARE(stop->text(), QStringLiteral("Stop at once"));
        if (stops == 2)
            ask();
        // A longer bound, since a burn followed to its end must finish first.
        QTRY_VERIFY_WITH_TIMEOUT(ending.finished(), 15000);
        QVERIFY(!window.isVisible());
        const TileState& tile = tile_of(window, port)->state();
        const QList<StoredRow> rows = rows_of(record);
        QCOMPARE(rows.size(), 1);
        if (stops == 1) {
            // Stopped once, the burn ran to its end on the programmer and was recorded as passed.
            QVERIFY(!programmer.burning());
            QCOMPARE(tile.verdict(), TileState::Verdict::pass);
            QCOMPARE(rows.first().row.result, RecordResult::passed);
            QCOMPARE(window.exit_status(), 0);
        } else {
            QCOMPARE(tile.verdict(), TileState::Verdict::fail);
            QVERIFY(tile.set_aside());
            // Only the first line of the instruction is fixed here.
            QCOMPARE(tile.instruction().section('\n', 0, 0), QStringLiteral("Burn interrupted: set it aside"));
            QCOMPARE(rows.first().row.result, RecordResult::failed);
            QCOMPARE(rows.first().row.reason, QStringLiteral("interrupted"));
            // Exit status 130 marks a line ended by cutting a burn short.
            QCOMPARE(window.exit_status(), 130);
        }
    }

    // With no burn under way the first Stop ends the line at once.
    void stop_with_no_burn_closes_at_once()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QTemporaryDir dir;
        const QString port = port_of(programmer);
        StationWindow window(line_options({port}, write_keys(dir, "9\n"), dir.filePath("line.csv")), station_timing());
        const Ending ending(window);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 5000);
        QTest::mouseClick(window.line_view()->stop_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ending.finished(), 5000);
        // With no burn under way the first click ends the line, and the tile shows stopped.
        QCOMPARE(activity_of(window, port), TileState::Activity::stopped);
        QCOMPARE(window.exit_status(), 0);
    }

    void two_tiles_each_get_their_own_programmers_events()
    {
        sim::VirtualProgrammer a;
        sim::VirtualProgrammer b;
        // The serial numbers show on the tiles as three digits: 11 gives "programmer 011", 22
        // gives "programmer 022".
        QVERIFY(a.set_serial_number(11));
        QVERIFY(b.set_serial_number(22));
        for (sim::VirtualProgrammer* p : {&a, &b}) {
            p->set_chip(sim::ChipKind::none);
            p->set_burn_ticks(5, 40ms);
        }
        QTemporaryDir dir;
        StationWindow window(line_options({port_of(a), port_of(b)}, write_keys(dir, "7\n")), station_timing());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(activity_of(window, port_of(a)) == TileState::Activity::waiting &&
                                     activity_of(window, port_of(b)) == TileState::Activity::waiting,
                                 5000);
        QCOMPARE(tile_of(window, port_of(a))->state().port_text(), port_of(a) + QStringLiteral(" · programmer 011"));
        QCOMPARE(tile_of(window, port_of(b))->state().port_text(), port_of(b) + QStringLiteral(" · programmer 022"));
        a.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port_of(a)), TileState::Activity::burning, 5000);
        // The other tile stays waiting while its neighbour burns.
        QCOMPARE(activity_of(window, port_of(b)), TileState::Activity::waiting);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port_of(a)), QStringLiteral("PASS"), 5000);
        b.set_chip(sim::ChipKind::olva);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port_of(b)), QStringLiteral("FAIL"), 5000);
        QCOMPARE(headline_of(window, port_of(a)), QStringLiteral("PASS"));
        QCOMPARE(tile_of(window, port_of(a))->state().passed(), 1);
        QCOMPARE(tile_of(window, port_of(a))->state().failed(), 0);
        QCOMPARE(tile_of(window, port_of(b))->state().passed(), 0);
        QCOMPARE(tile_of(window, port_of(b))->state().failed(), 1);
        // Each programmer's wire is checked on its own, so no burn reached the wrong one.
        QCOMPARE(count_of(b.received_bytes(), codes::kirn_burn), 0);
        QCOMPARE(count_of(a.received_bytes(), codes::kirn_burn), 1);
        // The run bar totals both tiles: one pass and one fail.
        QVERIFY(window.line_view()->bar()->run_text().contains(QStringLiteral("passed 1, failed 1")));
    }

    // Before the digits, nothing reaches a programmer; wrong digits are
    // refused and asked again; the right ones, in any case, start the line.
    void arming_refuses_wrong_digits()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        QTemporaryDir dir;
        const QString keys = write_keys(dir, "5\n17\n63\n");
        const QString port = port_of(programmer);
        StationOptions options = line_options({port}, keys);
        // With yes off, the window opens on the arming page and waits for the digits.
        options.yes = false;
        StationWindow window(options, station_timing());
        window.show();
        QCOMPARE(window.page(), StationWindow::Page::arming);
        ArmingPanel* arming = window.arming_panel();
        QFile file(keys);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The expected digits are the first 12 hex characters of the SHA-256 of the key file's
        // bytes.
        const QString digits =
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().left(12));
        const QString facts = arming->facts_text();
        // The facts show the key file's full path, its digits, the kind with its key count, and
        // the port.
        for (const QString& shown : {QFileInfo(keys).absoluteFilePath(), digits, QStringLiteral("KIRN, 3 keys"), port})
            QVERIFY2(facts.contains(shown), qPrintable(facts));
        // All zeros, one digit short, and nothing at all are each refused, and the window stays on
        // arming.
        for (const QString& wrong : {QStringLiteral("000000000000"), digits.left(11), QString()}) {
            arming->digits_field()->setText(wrong);
            QTest::keyClick(arming->digits_field(), Qt::Key_Return);
            QCOMPARE(window.page(), StationWindow::Page::arming);
            QVERIFY(arming->refusal_text().contains(QStringLiteral("not the key file's digits")));
        }
        QTest::qWait(300);
        // A 300 ms wait with nothing on the wire shows that arming sends nothing to the
        // programmer.
        QVERIFY(programmer.received_bytes().empty());
        QVERIFY(!window.line_view());
        // Upper-case digits are accepted, and the start button does what Return does.
        arming->digits_field()->setText(digits.toUpper());
        QTest::mouseClick(arming->start_button(), Qt::LeftButton);
        QCOMPARE(window.page(), StationWindow::Page::line);
        QTRY_VERIFY_WITH_TIMEOUT(!programmer.received_bytes().empty(), 5000);
    }

    // Without a key file and a kind the window asks for them; a file that
    // fails the kind's check is refused there, with nothing sent.
    void what_is_missing_is_chosen_in_the_window()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QTemporaryDir dir;
        const QString port = port_of(programmer);
        // Only ports and yes are set, with no key file and no kind, so the window opens on the
        // start page.
        StationOptions options;
        options.ports = QStringList{port};
        options.yes = true;
        StationWindow window(options, station_timing());
        window.show();
        QCOMPARE(window.page(), StationWindow::Page::start);
        StartPanel* start = window.start_panel();
        // Continue stays off until there is a key file, a kind and a choice about the record.
        QVERIFY(!start->continue_button()->isEnabled());
        start->key_file_field()->setText(write_keys(dir, "5\n100\n"));
        start->kind_button(KeyKind::kirn)->setChecked(true);
        // Neither a record nor the word that there is none yet.
        QVERIFY(!start->continue_button()->isEnabled());
        start->record_field()->setText(QStringLiteral("line.csv"));
        QVERIFY(start->continue_button()->isEnabled());
        // The "no record" box is disabled while a record name is entered.
        QVERIFY(!start->no_record_box()->isEnabled());
        start->record_field()->clear();
        start->no_record_box()->setChecked(true);
        QVERIFY(start->continue_button()->isEnabled());
        QTest::mouseClick(start->continue_button(), Qt::LeftButton);
        // The KIRN check refuses this key file, so the page does not change; the same file passes
        // as OLVA below.
        QCOMPARE(window.page(), StationWindow::Page::start);
        QVERIFY2(start->problem_text().contains(QStringLiteral("KIRN key check")), qPrintable(start->problem_text()));
        start->kind_button(KeyKind::olva)->setChecked(true);
        QTest::mouseClick(start->continue_button(), Qt::LeftButton);
        QCOMPARE(window.page(), StationWindow::Page::line);
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 5000);
        programmer.set_chip(sim::ChipKind::olva);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port), QStringLiteral("PASS"), 5000);
    }

    // Without -P the programmers the port scan finds get a tile each.
    void without_ports_the_scan_chooses()
    {
        sim::VirtualProgrammer a;
        sim::VirtualProgrammer b;
        QTemporaryDir dir;
        StationOptions options = line_options({}, write_keys(dir, "5\n"));
        const auto usable = [](const QString& port) {
            PortSurvey s;
            s.verdict.port = port;
            s.verdict.state = PortState::usable;
            return s;
        };
        // The scan result mixes two usable ports with an unusable placeholder; only the usable
        // ones get tiles, in the order found.
        PortSurvey placeholder;
        placeholder.verdict.port = QStringLiteral("/dev/ttyS0");
        placeholder.verdict.state = PortState::unusable;
        placeholder.placeholder = true;
        const QList<PortSurvey> found{usable(port_of(a)), placeholder, usable(port_of(b))};
        // The third argument stands in for the port scan and returns the prepared list.
        StationWindow window(options, station_timing(), [&] { return found; });
        QCOMPARE(window.page(), StationWindow::Page::line);
        QCOMPARE(window.ports(), (QStringList{port_of(a), port_of(b)}));
        // An empty scan leaves the window on arming, with the refusal and a button to look again.
        StationWindow none(options, station_timing(), [] { return QList<PortSurvey>{}; });
        QCOMPARE(none.page(), StationWindow::Page::arming);
        QVERIFY(none.arming_panel()->refusal_text().contains(QStringLiteral("No programmer found")));
        QVERIFY(none.arming_panel()->look_again_button()->isVisibleTo(none.arming_panel()));
    }

    // A record server that takes the login and then says nothing holds the
    // open for its whole bound: the window goes on answering, and closing it
    // is honoured at once, with nothing sent.
    void closing_while_the_record_opens_is_honoured_at_once()
    {
        SilentPostgresServer server;
        QVERIFY(server.listening());
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        QTemporaryDir dir;
        Timing timing = station_timing();
        // The record open is bounded at 1000, the bound it holds for against a silent server.
        timing.record_busy_bound = 1000;
        StationWindow window(line_options({port_of(programmer)}, write_keys(dir, "5\n"), server.url()), timing);
        const Ending ending(window);
        window.show();
        // The window shows the busy page, naming the server's address, while the record opens.
        QCOMPARE(window.page(), StationWindow::Page::busy);
        QVERIFY(window.busy_text().contains(QStringLiteral("127.0.0.1")));
        QTRY_VERIFY_WITH_TIMEOUT(server.logged_in() >= 1, 10000);
        // The window's own loop turns meanwhile: a timer of 20 ms comes in time.
        QElapsedTimer lag;
        qint64 worst = 0;
        QTimer beat;
        lag.start();
        connect(&beat, &QTimer::timeout, this, [&] { worst = qMax(worst, lag.restart()); });
        beat.start(20);
        QTest::qWait(500);
        beat.stop();
        QVERIFY2(worst < 200, qPrintable(QString::number(worst)));
        QElapsedTimer since;
        since.start();
        // The window ends within 100 ms of the close and is hidden at once.
        window.close();
        QVERIFY(ending.finished());
        QVERIFY(since.elapsed() < 100);
        QVERIFY(!window.isVisible());
        // True until the pending open ends within its bound; nothing reaches the programmer in
        // either state.
        QVERIFY(window.must_end_at_once());
        QVERIFY(programmer.received_bytes().empty());
        // The open ends within its own bound; only then may the record go.
        QTRY_VERIFY_WITH_TIMEOUT(!window.must_end_at_once(), 30000);
        QVERIFY(programmer.received_bytes().empty());
    }

    // Chips that fail in a row point at the socket: the tile says so and
    // offers its button, no chip is burnt meanwhile, and the button lets the
    // lane take chips again.
    void a_lane_held_after_failures_takes_chips_again_at_its_button()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        // With no reply to a KIRN burn, each burn ends after reply_bound (300) and counts as a
        // failure.
        programmer.withhold_reply_to(codes::kirn_burn);
        QTemporaryDir dir;
        const QString port = port_of(programmer);
        StationOptions options = line_options({port}, write_keys(dir, "7\n"));
        // Two failures in a row hold the lane.
        options.stop_after_failures = 2;
        Timing timing = station_timing();
        timing.reply_bound = 300;
        StationWindow window(options, timing);
        window.show();
        // Each of the two chips fails in turn, and the button stays hidden until the lane is held.
        for (int failed = 1; failed <= 2; ++failed) {
            QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 10000);
            programmer.set_chip(sim::ChipKind::kirn);
            QTRY_COMPARE_WITH_TIMEOUT(tile_of(window, port)->state().failed(), failed, 10000);
            QVERIFY(!tile_of(window, port)->again_button()->isVisible());
            programmer.set_chip(sim::ChipKind::none);
        }
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::held, 10000);
        const LaneTile* tile = tile_of(window, port);
        QCOMPARE(tile->state().headline(), QStringLiteral("Held after failures"));
        QVERIFY(tile->again_button()->isVisible());
        QCOMPARE(tile->again_button()->text(), QStringLiteral("Take chips again"));
        // The button must lie inside the tile's own rectangle.
        QVERIFY(tile->rect().contains(tile->again_button()->geometry()));
        programmer.set_chip(sim::ChipKind::kirn);
        // A chip seated while the lane is held is not burnt: the burn count stays at 2 after 500
        // ms.
        QTest::qWait(500);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 2);
        QCOMPARE(activity_of(window, port), TileState::Activity::held);

        // The button frees the lane: the seated chip is burnt, and since the reply is still
        // withheld it fails a third time.
        QTest::mouseClick(tile->again_button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::kirn_burn), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->again_button()->isVisible(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(tile->state().failed(), 3, 10000);
    }

    // A job brings the kind and keys; the digits asked for are the job
    // file's, and its rows name the job, its lot and label. A quota with a
    // record that cannot count it is refused before anything is sent.
    void a_job_is_run_as_the_terminal_runs_it()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        QTemporaryDir dir;
        const QString port = port_of(programmer);
        Job job;
        job.kind = KeyKind::kirn;
        job.keys = {5, 17};
        // The lot and label hold a comma, quotes and angle brackets; both must come back unchanged
        // in the facts and the rows.
        job.lot = QStringLiteral("WO-7, \"north\"");
        job.label = QStringLiteral("<b>batch</b>");
        const QString job_path = dir.filePath("job.json");
        QByteArray sha;
        QString error;
        // Writes the job and gives its SHA-256 in sha, which the digits and rows are checked
        // against.
        QVERIFY2(write_job_file(job_path, job, sha, error), qPrintable(error));
        const QString record = dir.filePath("line.sqlite");
        StationOptions options = line_options({port}, QString(), record);
        // With no key file and no kind in the options, both come from the job.
        options.kind.reset();
        options.job_file = job_path;
        options.yes = false;
        StationWindow window(options, station_timing());
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(window.page(), StationWindow::Page::arming, 10000);
        const QString facts = window.arming_panel()->facts_text();
        for (const QString& shown : {QFileInfo(job_path).absoluteFilePath(), QString::fromLatin1(sha.left(12)),
                                     QStringLiteral("KIRN, 2 keys"), job.lot, job.label})
            QVERIFY2(facts.contains(shown), qPrintable(facts));
        // The digits asked for are the job file's first 12 hex characters.
        window.arming_panel()->digits_field()->setText(QString::fromLatin1(sha.left(12)));
        QTest::mouseClick(window.arming_panel()->start_button(), Qt::LeftButton);
        QCOMPARE(window.page(), StationWindow::Page::line);
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 10000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(headline_of(window, port), QStringLiteral("PASS"), 10000);
        const Ending ending(window);
        window.request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(ending.finished(), 10000);
        const QList<StoredRow> rows = rows_of(record);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row.result, RecordResult::passed);
        // Both hashes in the row are the job file's, since the job is the source of the keys.
        QCOMPARE(rows.first().row.job_sha256, QString::fromLatin1(sha));
        QCOMPARE(rows.first().row.key_file_sha256, QString::fromLatin1(sha));
        QCOMPARE(rows.first().row.lot, job.lot);
        QCOMPARE(rows.first().row.label, job.label);

        // A quota of 10 is refused both with an empty record target and with a CSV one.
        for (const QString& target : {QString(), dir.filePath("line.csv")}) {
            job.quota = 10;
            // The file name differs for the two targets, so each gets its own job file.
            const QString quota_path = dir.filePath(QStringLiteral("quota%1.json").arg(target.isEmpty()));
            QVERIFY2(write_job_file(quota_path, job, sha, error), qPrintable(error));
            StationOptions counted = line_options({port}, QString(), target);
            counted.kind.reset();
            counted.job_file = quota_path;
            // Bytes sent so far, compared after the refused window so that it is shown to send
            // nothing.
            const int sent = static_cast<int>(programmer.received_bytes().size());
            StationWindow refused(counted, station_timing());
            refused.show();
            // The refusal stays on the start page and names the quota.
            QCOMPARE(refused.page(), StationWindow::Page::start);
            QVERIFY2(refused.start_panel()->problem_text().contains(QStringLiteral("quota of 10 passed chips")),
                     qPrintable(refused.start_panel()->problem_text()));
            QTest::qWait(200);
            QCOMPARE(static_cast<int>(programmer.received_bytes().size()), sent);
        }
    }

private:
    // Folder for XDG_STATE_HOME, kept for the whole run.
    QTemporaryDir state_;
    QTranslator english_;
};

QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
