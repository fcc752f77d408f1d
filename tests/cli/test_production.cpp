// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <chrono>

#include <unistd.h>

#include "production_run_helpers.h"
#include "protocol/codes.h"

using namespace std::chrono_literals;
using namespace production_test;

// The production mode against virtual programmers whose chips the test puts
// in and takes out, as an operator's hands would.
class TestProduction : public QObject {
    Q_OBJECT
private slots:
    // A KIRN chip put in after "ready" is burnt with keys 5, 17 and 63. It is not burnt again
    // while it stays in the socket. It is burnt a second time after being taken out and put back.
    // Both burns are recorded as passed.
    void a_chip_is_burnt_once_while_it_stays_and_again_after_it_was_out()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        QTemporaryDir dir;
        const QString record = dir.filePath("line.sqlite");
        ProductionRun run(
            {"-P", port_of(programmer), "--kind", "kirn", "--record", record, write_keys(dir, "5\n17\n63\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        QCOMPARE(run.events("result").first().value("result").toString(), QStringLiteral("pass"));
        QCOMPARE(programmer.last_burnt_keys(), (Bytes{5, 17, 63}));
        // Left in the socket across many requests, it is not burnt again.
        const int requests = count_of(programmer.received_bytes(), codes::identify);
        // Waiting for more than ten further identify requests lets many polling rounds pass with
        // the chip still in the socket. The single burn afterwards shows that polling alone does
        // not trigger a burn.
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) > requests + 10, 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 1);
        QCOMPARE(run.events("result").size(), 1);
        // Out and in again: burnt again.
        programmer.set_chip(sim::ChipKind::none);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("chip_removed"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result", 2), 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 2);
        QCOMPARE(run.stop(), 0);
        // Two rows are expected, one per burn, both passed.
        const QList<StoredRow> rows = rows_of(record);
        QCOMPARE(rows.size(), 2);
        for (const StoredRow& row : rows)
            QCOMPARE(row.row.result, RecordResult::passed);
    }

    // An OLVA chip on a KIRN line fails with wrong_chip_kind and is not set aside.
    void a_chip_of_the_other_kind_is_refused_with_nothing_sent()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QTemporaryDir dir;
        ProductionRun run({"-P", port_of(programmer), "--kind", "kirn", write_keys(dir, "5\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::olva);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        const QJsonObject result = run.events("result").first();
        QCOMPARE(result.value("result").toString(), QStringLiteral("fail"));
        QCOMPARE(result.value("reason").toString(), QStringLiteral("wrong_chip_kind"));
        QVERIFY(!result.value("set_aside").toBool());
        // The 300 ms pause gives a late burn time to show up on the wire before the counts are
        // checked.
        QTest::qWait(300);
        const Bytes wire = programmer.received_bytes();
        QCOMPARE(count_of(wire, codes::kirn_burn) + count_of(wire, codes::olva_burn), 0);
        QCOMPARE(run.events("result").size(), 1);
        // The line stops with status 1 because a chip failed during the run.
        QCOMPARE(run.stop(), 1);
    }

    // link_as gives the programmer a fixed path, so after it is unplugged and plugged back in, it
    // reappears where `-P` points. The lane must report the loss, the return and a second "ready",
    // and then burn normally.
    void a_programmer_unplugged_while_waiting_comes_back_and_works()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("ttyVostrelLine0");
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QVERIFY(programmer.link_as(name.toStdString()));
        ProductionRun run({"-P", name, "--kind", "kirn", write_keys(dir, "9\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_lost"), 5000);
        QVERIFY(programmer.plug());
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_back") && run.saw("ready", 2), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        QCOMPARE(run.events("result").first().value("result").toString(), QStringLiteral("pass"));
        QCOMPARE(programmer.last_burnt_keys(), Bytes{9});
        QCOMPARE(run.stop(), 0);
    }

    void a_programmer_lost_in_the_middle_of_a_burn_fails_that_chip_on_record()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("ttyVostrelLine1");
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        // 50 ticks of 40 ms make a burn of about 2 s, long enough to unplug the programmer partway
        // through.
        programmer.set_burn_ticks(50, 40ms);
        QVERIFY(programmer.link_as(name.toStdString()));
        const QString record = dir.filePath("line.csv");
        ProductionRun run({"-P", name, "--kind", "kirn", "--record", record, write_keys(dir, "9\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 5000);
        programmer.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        // A burn cut off by losing the programmer fails with reason "lost" and is set aside. The
        // CSV record keeps it as a failed row.
        const QJsonObject result = run.events("result").first();
        QCOMPARE(result.value("result").toString(), QStringLiteral("fail"));
        QCOMPARE(result.value("reason").toString(), QStringLiteral("lost"));
        QVERIFY(result.value("set_aside").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_lost"), 5000);
        QCOMPARE(run.stop(), 1);
        const QList<StoredRow> rows = rows_of(record);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row.result, RecordResult::failed);
        QCOMPARE(rows.first().row.reason, QStringLiteral("lost"));
    }

    // Ctrl+C once: the burn under way is followed to its end and recorded
    // as passed. Twice: it is cut short, recorded as interrupted, and the run
    // ends as an interrupted one.
    void ctrl_c_during_a_burn_is_recorded_as_it_ended_data()
    {
        // One press uses a burn of 20 ticks of 40 ms, about 0.8 s, which ends normally with status
        // 0. Two presses use 100 ticks, about 4 s, and the run ends with 128 plus SIGINT, the
        // shell's status for a process ended by an interrupt.
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("status");
        QTest::newRow("once: followed to its end") << 1 << 20 << 0;
        QTest::newRow("twice: cut short") << 2 << 100 << 128 + SIGINT;
    }
    void ctrl_c_during_a_burn_is_recorded_as_it_ended()
    {
        QFETCH(int, presses);
        QFETCH(int, ticks);
        QFETCH(int, status);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(ticks, 40ms);
        QTemporaryDir dir;
        const QString record = dir.filePath("line.sqlite");
        ProductionRun run({"-P", port_of(programmer), "--kind", "kirn", "--record", record, write_keys(dir, "9\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 5000);
        // The second press waits until the first has been acknowledged with "no new chips", so
        // that it counts as a second press.
        run.press();
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains("no new chips"), 5000);
        if (presses == 2)
            run.press();
        // The 30 s bound covers the longer burn in the single-press row.
        QCOMPARE(run.ended_within(30000), status);
        const QList<StoredRow> rows = rows_of(record);
        QCOMPARE(rows.size(), 1);
        // After one press, the burn is allowed to finish and is recorded as passed. After two, the
        // record holds a failed row with reason "interrupted".
        if (presses == 1) {
            QVERIFY(!programmer.burning());
            QCOMPARE(run.events("result").size(), 1);
            QCOMPARE(run.events("result").first().value("result").toString(), QStringLiteral("pass"));
            QCOMPARE(rows.first().row.result, RecordResult::passed);
        } else {
            QCOMPARE(rows.first().row.result, RecordResult::failed);
            QCOMPARE(rows.first().row.reason, QStringLiteral("interrupted"));
        }
    }

    // While the socket is empty, the programmer still answers the periodic version request. The
    // run reports "programmer_not_answering" only while it is silent, then "programmer_answering"
    // once it replies again.
    void a_programmer_that_stops_answering_is_told_apart_from_an_empty_socket()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        QTemporaryDir dir;
        ProductionRun run({"-P", port_of(programmer), "--kind", "kirn", write_keys(dir, "5\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        // An empty socket answers the version request it is asked now and then.
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::version_request) >= 2, 5000);
        // After two version requests with no event, the answers from an empty socket have not been
        // taken as silence.
        QVERIFY(!run.saw("programmer_not_answering"));
        programmer.set_silent(true);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_not_answering"), 5000);
        programmer.set_silent(false);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_answering"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        QCOMPARE(run.stop(), 0);
    }

    // Two programmers are driven on two lanes by one run with keys 4 and 8. Each must receive
    // exactly one burn of those keys.
    void two_lanes_each_get_exactly_their_own_bytes()
    {
        sim::VirtualProgrammer first;
        sim::VirtualProgrammer second;
        for (auto* p : {&first, &second}) {
            p->set_chip(sim::ChipKind::none);
            p->set_burn_ticks(3, 20ms);
        }
        QTemporaryDir dir;
        ProductionRun run({"-P", port_of(first), "-P", port_of(second), "--kind", "kirn", write_keys(dir, "4\n8\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready", 2), 5000);
        first.set_chip(sim::ChipKind::kirn);
        second.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result", 2), 5000);
        QCOMPARE(run.stop(), 0);
        for (auto* p : {&first, &second}) {
            const Bytes wire = p->received_bytes();
            // Its own gate, requests and one burn: nothing of the other's.
            Bytes expected_burn{codes::kirn_burn, 4, 8, codes::kirn_keys_end};
            // The burn must appear on the wire as one contiguous sequence: the burn code, keys 4
            // and 8, and the end-of-keys code.
            QVERIFY(std::search(wire.begin(), wire.end(), expected_burn.begin(), expected_burn.end()) != wire.end());
            QCOMPARE(count_of(wire, codes::kirn_burn), 1);
            // Every byte received must be one of the gate's, poll's or burn's bytes, so neither
            // lane received anything else.
            for (std::uint8_t b : wire)
                QVERIFY2(b == codes::identify || b == codes::version_request || b == codes::kirn_burn || b == 4 ||
                             b == 8 || b == codes::kirn_keys_end,
                         qPrintable(QString::number(b)));
            QCOMPARE(p->last_burnt_keys(), (Bytes{4, 8}));
        }
        for (const QJsonObject& result : run.events("result"))
            QCOMPARE(result.value("result").toString(), QStringLiteral("pass"));
    }

    // The chip that had its result stays unburnt while it sits there, whatever
    // the programmer does meanwhile: a silence is no removal, and a
    // reconnection does not forget it.
    void a_chip_left_on_the_board_is_not_burnt_again_after_a_disturbance_data()
    {
        // The three disturbances are a stretch of silence, an unplug and replug, and identify
        // replies held back past the poll's window.
        QTest::addColumn<QString>("disturbance");
        QTest::newRow("silence") << "silence";
        QTest::newRow("reconnection") << "reconnection";
        QTest::newRow("answers later than the poll") << "late";
    }
    void a_chip_left_on_the_board_is_not_burnt_again_after_a_disturbance()
    {
        QFETCH(QString, disturbance);
        QTemporaryDir dir;
        const QString name = dir.filePath("ttyVostrelLine2");
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        QVERIFY(programmer.link_as(name.toStdString()));
        const QString record = dir.filePath("line.sqlite");
        ProductionRun run({"-P", name, "--kind", "kirn", "--record", record, write_keys(dir, "7\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        // After a reconnection, a chip that already has its result is reported as
        // "awaiting_removal", not "ready".
        if (disturbance == "reconnection") {
            programmer.unplug();
            QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_lost"), 5000);
            QVERIFY(programmer.plug());
            QTRY_VERIFY_WITH_TIMEOUT(run.saw("awaiting_removal"), 5000);
        } else if (disturbance == "silence") {
            programmer.set_silent(true);
            QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_not_answering"), 5000);
            programmer.set_silent(false);
            QTRY_VERIFY_WITH_TIMEOUT(run.saw("programmer_answering"), 5000);
        } else {
            // Every answer held back past the poll's window: the version
            // request then hears the chip's late answers before its report.
            programmer.set_reply_delay_for(codes::identify, 200ms);
            // Three version requests while identify replies are late make sure that late answers
            // have been mixed into later requests before the delay is removed.
            QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::version_request) >= 3, 5000);
            programmer.set_reply_delay_for(codes::identify, 0ms);
        }
        // More than ten further polls must pass with no second burn and no second result.
        const int requests = count_of(programmer.received_bytes(), codes::identify);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) > requests + 10, 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 1);
        QCOMPARE(run.events("result").size(), 1);
        // Taken out and put back, it is a new chip again.
        programmer.set_chip(sim::ChipKind::none);
        // The record gets a second row only once the chip has been taken out and put back.
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("chip_removed"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result", 2), 5000);
        QCOMPARE(run.stop(), 0);
        QCOMPARE(rows_of(record).size(), 2);
    }

    // A chip on the board when the line starts may have been burnt before a
    // restart: it is burnt only once it has been taken out and put back.
    void a_chip_on_the_board_at_the_start_is_burnt_only_once_put_back()
    {
        // The chip is already in the socket when the line starts, so the lane waits for it to be
        // removed.
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        programmer.set_burn_ticks(3, 20ms);
        QTemporaryDir dir;
        ProductionRun run({"-P", port_of(programmer), "--kind", "kirn", write_keys(dir, "7\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("awaiting_removal"), 5000);
        // Many polls with the chip still present must leave the burn count at zero.
        const int requests = count_of(programmer.received_bytes(), codes::identify);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) > requests + 10, 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 0);
        programmer.set_chip(sim::ChipKind::none);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("chip_removed"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        // After being removed and put back, the chip is burnt exactly once.
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 1);
        QCOMPARE(run.stop(), 0);
    }

    // A programmer that never acknowledges a burn fails that chip; its lane
    // looks for the programmer again and the line goes on.
    void an_unacknowledged_burn_fails_its_chip_and_the_lane_goes_on()
    {
        // The programmer never replies to a burn, so the chip fails with reason "no_reply". The
        // lane then reaches "ready" a second time, and the run ends with status 1.
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        programmer.withhold_reply_to(codes::kirn_burn);
        QTemporaryDir dir;
        ProductionRun run({"-P", port_of(programmer), "--kind", "kirn", write_keys(dir, "7\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        // The 10 s bounds leave room for the wait on the withheld reply.
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 10000);
        const QJsonObject result = run.events("result").first();
        QCOMPARE(result.value("result").toString(), QStringLiteral("fail"));
        QCOMPARE(result.value("reason").toString(), QStringLiteral("no_reply"));
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready", 2), 10000);
        QCOMPARE(run.stop(), 1);
    }

    // The first Ctrl+C speaks of a burn followed to its end only when one is
    // under way; a line with none simply stops.
    void the_first_ctrl_c_says_what_it_does_data()
    {
        // `said` is the exact line the first Ctrl+C must print, and `not_said` is text that must
        // be absent. In the burning row, %1 stands for the port.
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("not_said");
        const QString stops = QStringLiteral("vostrel-cli: no new chips; no burn is under way, so the line stops now");
        QTest::newRow("waiting for a chip") << "waiting" << stops << "followed to its end";
        QTest::newRow("a burnt chip on the board") << "burnt" << stops << "followed to its end";
        QTest::newRow("burning") << "burning"
                                 << "vostrel-cli: no new chips; the burn under way on %1 is followed to its end and "
                                    "recorded. Press Ctrl+C again to stop at once"
                                 << "the line stops";
    }
    void the_first_ctrl_c_says_what_it_does()
    {
        QFETCH(QString, moment);
        QFETCH(QString, said);
        QFETCH(QString, not_said);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        // A 25-tick burn of about 1 s is still under way when Ctrl+C is pressed. Three ticks let
        // the other rows reach a result first.
        programmer.set_burn_ticks(moment == "burning" ? 25 : 3, 40ms);
        QTemporaryDir dir;
        const QString port = port_of(programmer);
        ProductionRun run({"-P", port, "--kind", "kirn", write_keys(dir, "9\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        if (moment != "waiting") {
            programmer.set_chip(sim::ChipKind::kirn);
            if (moment == "burning")
                QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 5000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        }
        run.press();
        // In every row, one press ends the run with status 0. In the burning row this happens
        // after the burn finishes and passes.
        QCOMPARE(run.ended_within(10000), 0);
        const QStringList lines = run.err().split('\n', Qt::SkipEmptyParts);
        // The placeholder is replaced in a copy of `said`, so the row's data is not changed.
        QVERIFY2(lines.contains(QString(said).replace(QLatin1String("%1"), port)), qPrintable(run.err()));
        QVERIFY2(!run.err().contains(not_said), qPrintable(run.err()));
        // A result is expected in every row except the one where the socket stayed empty.
        QCOMPARE(run.events("result").size(), moment == "waiting" ? 0 : 1);
    }

    // A lane held after failures in a row takes chips again when the
    // operator presses Enter (or types its port, or its number, and Enter);
    // the other lanes are not held meanwhile.
    void enter_takes_chips_again_on_a_lane_held_after_failures_data()
    {
        // The typed text can be an empty line, the lane's number, or text that matches no lane
        // followed by an empty line. Each must resume the lane.
        QTest::addColumn<QByteArray>("typed");
        QTest::newRow("Enter") << QByteArray("\n");
        QTest::newRow("its number") << QByteArray("1\n");
        QTest::newRow("another word first") << QByteArray("/dev/nothing-here\n\n");
    }

    void enter_takes_chips_again_on_a_lane_held_after_failures()
    {
        QFETCH(QByteArray, typed);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        programmer.withhold_reply_to(codes::kirn_burn);
        // A pipe stands in for the keyboard. AutoCloseHandle makes the QFile close the read end.
        // The write end is closed by the test once the text has been written.
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        QFile keyboard;
        QVERIFY(keyboard.open(ends[0], QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle));
        QTemporaryDir dir;
        // `--stop-after-failures 1` holds the lane after a single failure. The reply bound is set
        // to 300 for the burn whose reply is withheld.
        ProductionRun run(
            {"-P", port_of(programmer), "--kind", "kirn", "--stop-after-failures", "1", write_keys(dir, "7\n")},
            [&](CliEnvironment& env) {
                env.in = &keyboard;
                env.timing.reply_bound = 300;
            });
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 10000);
        programmer.set_chip(sim::ChipKind::none);
        // The hold is reported only once the failed chip has been removed, and its message tells
        // the operator to check the socket.
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("failures_in_a_row"), 10000);
        QVERIFY2(run.events("failures_in_a_row").first().value("message").toString().contains("check the socket"),
                 qPrintable(run.err()));
        programmer.set_chip(sim::ChipKind::kirn);
        // A new chip put in while the lane is held gets no burn during the 400 ms wait.
        QTest::qWait(400);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 1);

        // Writing the typed text to the pipe is what releases the lane. The next chip is then
        // burnt and the run reports which port takes chips again.
        QCOMPARE(::write(ends[1], typed.constData(), std::size_t(typed.size())), ssize_t(typed.size()));
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("resumed"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result", 2), 10000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 2);
        QVERIFY2(run.err().contains("taking chips again on " + port_of(programmer)), qPrintable(run.err()));
        ::close(ends[1]);
        // The run ends with status 1 because both chips failed.
        QCOMPARE(run.stop(), 1);
    }
};

QTEST_GUILESS_MAIN(TestProduction)
#include "test_production.moc"
