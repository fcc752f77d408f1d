// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>

#include <atomic>

#include "chip_bench.h"
#include "fast_timing.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "monitor/port_choice_command.h"
#include "monitor_harness.h"
#include "programming/prin_command.h"
#include "protocol/codes.h"
#include "protocol/version_report.h"
#include "recording_output.h"
#include "service/version_display_command.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

} // namespace

// Each test drives a simulated programmer through ChipBench or MonitorHarness and checks how
// commands and the monitor share one serial port: who may write, when a command must wait, and
// which bytes reach the wire.
class TestHandOver : public QObject {
    Q_OBJECT
private slots:
    // The command is issued while the monitor owns the port, so it can run only after the
    // monitor's next identification round and pause. The wire therefore ends with an identify byte
    // followed by the command byte.
    void a_command_waits_for_the_next_pause()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        // Waiting for a pause first and clearing the record there gives a known starting point for
        // the bytes checked below.
        QVERIFY(QTest::qWaitFor([&] { return monitor_pausing(bench.link()); }, 5000));
        bench.programmer.clear_received();
        QVERIFY(QTest::qWaitFor([&] { return monitor_owns_port(bench.link()); }, 5000));
        set_prin_level(bench.link(), fast_timing(), bench.out, PrinLevel::soft_3_5V);
        // The monitor asked once more, got its answer and paused; only then the command ran.
        QCOMPARE(bench.out.log, QStringList{"Вывод PRIN установлен в 3,5 В (режим SOFT)"});
        // A write returns once the port has accepted the byte, before the programmer has it.
        QTRY_COMPARE(bench.programmer.prin_level(), codes::prin_soft);
        const Bytes wire = bench.programmer.received_bytes();
        QVERIFY(wire.size() >= 2);
        QCOMPARE(wire.back(), codes::prin_soft);
        // Only the last two bytes are checked, because the monitor may have sent more than one
        // identification request since the record was cleared.
        QCOMPARE(wire[wire.size() - 2], codes::identify);
        QCOMPARE(bench.programmer.prin_level(), codes::prin_soft);
    }

    void a_command_in_a_pause_runs_at_once_and_a_second_waits_for_the_next()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        QVERIFY(QTest::qWaitFor([&] { return monitor_pausing(bench.link()); }, 5000));
        bench.programmer.clear_received();
        QElapsedTimer elapsed;
        elapsed.start();
        set_prin_level(bench.link(), fast_timing(), bench.out, PrinLevel::hard_0V);
        // Waiting for the next pause would take at least one pause_olva, so a shorter run shows
        // that the first command used the pause it was issued in.
        QVERIFY2(elapsed.elapsed() < fast_timing().pause_olva, "a command in a pause must not wait");
        // Given back early: the monitor owns the port again for the rest of its pause.
        QVERIFY(bench.link().lock()->com_en);
        // This second command finds the monitor owning the port and waits one round. The wire
        // therefore holds exactly three bytes: the first command byte, one identify, then the
        // second command byte.
        set_prin_level(bench.link(), fast_timing(), bench.out, PrinLevel::soft_3_5V);
        QVERIFY(bench.programmer.wait_for_received(3, std::chrono::seconds(3)));
        const Bytes wire = bench.programmer.received_bytes();
        QCOMPARE(wire.front(), codes::prin_hard);
        QCOMPARE(wire.back(), codes::prin_soft);
        QCOMPARE(std::count(wire.begin(), wire.end(), codes::identify), 1);
        QCOMPARE(wire.size(), std::size_t{3});
    }

    void a_command_that_outlasts_the_pause_keeps_the_monitor_silent()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        // The command side holds the port here for three pause lengths, long enough for several
        // identification rounds had the monitor been allowed to write.
        QVERIFY(take_port(bench.link(), fast_timing().take_port_bound));
        bench.programmer.clear_received();
        QTest::qWait(fast_timing().pause_olva * 3);
        QVERIFY(bench.programmer.received_bytes().empty());
        // com_en false shows that the monitor has not taken the port back while it is held.
        QVERIFY(!bench.link().lock()->com_en);
        release_port(bench.link());
        QVERIFY(bench.programmer.wait_for_received(1, std::chrono::seconds(3)));
        // After release, the monitor's first byte is an identify and not a version request, so the
        // gate it passed before is not run again.
        QCOMPARE(bench.programmer.received_bytes().front(), codes::identify);
    }

    // A bare LinkState with com_en set and no monitor means the port is never given back, so the
    // command can only give up when its 100 ms bound runs out.
    void take_port_gives_up_at_its_bound_and_touches_nothing()
    {
        LinkState link;
        link.lock()->com_en = true; // a monitor that never pauses
        Timing timing = fast_timing();
        timing.take_port_bound = 100;
        RecordingOutput out;
        set_prin_level(link, timing, out, PrinLevel::soft_3_5V);
        // The expiry text is the only output. No failure line and no progress value are written,
        // and held is left false.
        QCOMPARE(out.log, QStringList{port_wait_expired_text()});
        QVERIFY(out.progress.isEmpty());
        QVERIFY(!link.lock()->held);
    }

    void prin_on_a_closed_connection_sends_nothing_and_says_why()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        // The port is taken before the connection is closed, so the monitor cannot reopen it in
        // between. Releasing it then leaves a closed connection for the command to find.
        QVERIFY(take_port(bench.link(), 3000));
        bench.link().serg().close();
        release_port(bench.link());
        bench.programmer.clear_received();
        set_prin_level(bench.link(), fast_timing(), bench.out, PrinLevel::soft_3_5V);
        QCOMPARE(bench.out.log,
                 QStringList{command_failed_text("Установить PRIN в 3,5 В (SOFT)",
                                                 "нет связи с программатором (Порт закрыт: запись невозможна)")});
        // The bar is set to 0 once at the start and never moves. The programmer's PRIN level stays
        // 0 because no byte reached it.
        QCOMPARE(bench.out.progress, QList<int>{0});
        QCOMPARE(bench.programmer.prin_level(), std::uint8_t{0});
        QVERIFY(!bench.link().lock()->held);
        // The failure's own text first, then the fixed line.
        const QStringList expected_tail{"Порт закрыт: запись невозможна",
                                        "Уровень PRIN не установлен: соединение с программатором закрыто"};
        // Only the last two diagnostics are compared, so any earlier ones do not matter.
        QCOMPARE(bench.out.diagnostics.mid(bench.out.diagnostics.size() - 2), expected_tail);
    }

    void prin_sends_one_byte_and_runs_the_bar_to_100()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        QVERIFY(QTest::qWaitFor([&] { return monitor_pausing(bench.link()); }, 5000));
        bench.programmer.clear_received();
        set_prin_level(bench.link(), fast_timing(), bench.out, PrinLevel::hard_0V);
        QCOMPARE(command_bytes(bench.programmer, 1), Bytes{codes::prin_hard});
        QCOMPARE(bench.out.progress.size(), 102); // 0, then 0..100
        QCOMPARE(bench.out.last_progress(), 100);
        QCOMPARE(bench.out.log, QStringList{"Вывод PRIN установлен в 0 В (режим HARD)"});
        QVERIFY(bench.link().lock()->state);
    }

    // The columns are the seven report bytes, the filler bytes the programmer sends before them,
    // the expected log block and the final bar value.
    void version_display_lines_data()
    {
        QTest::addColumn<QList<int>>("report");
        QTest::addColumn<QList<int>>("prefix");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("bar");
        const QString sep = "------------";
        // The program's own version line is the same in every row, including the silent case
        // further down, so it does not come from the report.
        const QStringList reference{sep,
                                    "Версия Vostrel: 2.3",
                                    "Версия отладочной платы: 2.3",
                                    "Версия программатора: 2.3",
                                    "Версия программы: 2.3",
                                    "Серийный номер программатора: 005",
                                    sep};
        QTest::newRow("reference report")
            << QList<int>{2, 3, 2, 3, 2, 3, 5} << QList<int>{'V', 'V'} << reference << 100;
        // Serial 0 and firmware modification 0 make those two lines undetermined and stop the bar
        // at 60 instead of 100, as a silent programmer does.
        QTest::newRow("serial 0, firmware 2.0") << QList<int>{2, 3, 2, 3, 2, 0, 0} << QList<int>{}
                                                << QStringList{sep,
                                                               "Версия Vostrel: 2.3",
                                                               "Версия отладочной платы: 2.3",
                                                               "Версия программатора: 2.3",
                                                               "Версия программы: Не определена ",
                                                               "Серийный номер программатора: Не определен ",
                                                               sep}
                                                << 60;
        // Serial 10 gives "010" and 123 gives "0123", the same padding serial_number_text shows in
        // the report tests.
        QTest::newRow("serial 10") << QList<int>{2, 3, 2, 3, 2, 3, 10} << QList<int>{}
                                   << QStringList{sep,
                                                  "Версия Vostrel: 2.3",
                                                  "Версия отладочной платы: 2.3",
                                                  "Версия программатора: 2.3",
                                                  "Версия программы: 2.3",
                                                  "Серийный номер программатора: 010",
                                                  sep}
                                   << 100;
        QTest::newRow("serial 123") << QList<int>{2, 3, 2, 3, 2, 3, 123} << QList<int>{}
                                    << QStringList{sep,
                                                   "Версия Vostrel: 2.3",
                                                   "Версия отладочной платы: 2.3",
                                                   "Версия программатора: 2.3",
                                                   "Версия программы: 2.3",
                                                   "Серийный номер программатора: 0123",
                                                   sep}
                                    << 100;
        // Thousands of filler bytes arrive in well under the skip bound.
        QTest::newRow("10000 filler bytes")
            << QList<int>{2, 3, 2, 3, 2, 3, 5} << QVector<int>(10000, 'V').toList() << reference << 100;
        // A leading 0x00 is the first byte: everything shifts by one.
        QTest::newRow("leading zero byte") << QList<int>{2, 3, 2, 3, 2, 3, 5} << QList<int>{0}
                                           << QStringList{sep,
                                                          "Версия Vostrel: 2.3",
                                                          "Версия отладочной платы: Не определена ",
                                                          "Версия программатора: 3.2",
                                                          "Версия программы: 3.2",
                                                          "Серийный номер программатора: 003",
                                                          sep}
                                           << 100;
    }
    void version_display_lines()
    {
        QFETCH(QList<int>, report);
        QFETCH(QList<int>, prefix);
        QFETCH(QStringList, lines);
        QFETCH(int, bar);
        ChipBench bench;
        QVERIFY(bench.ready());
        // The report and its filler are set before the pause, so they are what the programmer
        // sends after the command's version request.
        bench.programmer.set_version_report(Bytes(report.begin(), report.end()), Bytes(prefix.begin(), prefix.end()));
        QVERIFY(QTest::qWaitFor([&] { return monitor_pausing(bench.link()); }, 5000));
        bench.programmer.clear_received();
        bench.monitor.mark();
        show_version_report(bench.link(), fast_timing(), bench.out);
        QCOMPARE(bench.out.log, lines);
        QCOMPARE(bench.out.last_progress(), bar);
        // The command itself writes exactly one byte, the version request.
        QCOMPARE(command_bytes(bench.programmer, 1), Bytes{codes::version_request});
        // Given back closed: the monitor reopens before it asks again.
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.identified_again(), 5000);
    }

    void version_display_gives_up_once_filler_bytes_outlast_their_bound()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        Timing timing = fast_timing();
        timing.version_skip_bound = 0; // the first filler byte already outlasts it
        bench.programmer.set_version_report({2, 3, 2, 3, 2, 3, 5}, Bytes(20, 'V'));
        QVERIFY(bench.pausing());
        bench.monitor.mark();
        show_version_report(bench.link(), timing, bench.out);
        // Nothing read after the bound counts as a report: no version lines, the bar stays.
        QCOMPARE(bench.out.log, QStringList{report_not_read_text(0)});
        // The bar keeps its starting 0, because an unread report advances nothing; the silent
        // case, by contrast, reaches 60.
        QCOMPARE(bench.out.progress, QList<int>{0});
        QVERIFY(!bench.link().lock()->held);
        // Given back closed: the monitor opens a fresh connection, whatever the programmer still sends.
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.identified_again(), 5000);
    }

    // The scan returns no port until attached is set, so the monitor is still searching when the
    // command takes the port.
    void the_monitor_does_not_select_a_port_a_command_holds()
    {
        sim::VirtualProgrammer programmer;
        // The scan callback reads this flag while the test sets it, which is why it is atomic.
        std::atomic<bool> attached{false};
        MonitorHarness monitor(fast_timing(), [&] {
            return attached ? QStringList{QString::fromStdString(programmer.port_path())} : QStringList{};
        });
        monitor.start();
        // Two scans show that the monitor is in its search loop before the port is taken.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() >= 2, 3000);
        // While the monitor searches, the port counts as free and a command takes it.
        QVERIFY(take_port(monitor.link(), 1000));
        attached = true;
        const int scans = monitor.scans();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() > scans, 3000);
        // Four rescan intervals give the monitor time to find the new port and, had it ignored the
        // hold, to write to it.
        QTest::qWait(fast_timing().rescan_interval * 4);
        QVERIFY(programmer.received_bytes().empty());
        QVERIFY(!monitor.link().lock()->com_en);
        release_port(monitor.link());
        QVERIFY(programmer.wait_for_received(1, std::chrono::seconds(3)));
        // The monitor had not yet run the gate on this port, so its first byte after release is a
        // version request and not an identify.
        QCOMPARE(programmer.received_bytes().front(), codes::version_request);
    }

    void version_display_of_a_silent_programmer()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        QVERIFY(QTest::qWaitFor([&] { return monitor_pausing(bench.link()); }, 5000));
        bench.programmer.set_silent(true);
        show_version_report(bench.link(), fast_timing(), bench.out);
        QCOMPARE(bench.out.log,
                 (QStringList{"------------", "Версия Vostrel: 2.3", "Версия отладочной платы: Не определена ",
                              "Версия программатора: Не определена ", "Версия программы: Не определена ",
                              "Серийный номер программатора: Не определен ", "------------"}));
        // A silent programmer takes the bar through 30 to 60 and no further, and every line taken
        // from the report is undetermined.
        QCOMPARE(bench.out.progress, (QList<int>{0, 30, 60}));
    }

    // The monitor ends on the incompatible report {3, 1, 3, 1, 3, 3, 5} and leaves the port free,
    // so the display has no pause to wait for.
    void after_an_incompatible_report_the_version_display_runs_at_once()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_version_report({3, 1, 3, 1, 3, 3, 5});
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.ended, 5000);
        programmer.clear_received();
        RecordingOutput out;
        QElapsedTimer elapsed;
        elapsed.start();
        show_version_report(monitor.link(), fast_timing(), out);
        QVERIFY(elapsed.elapsed() < 1000);
        // Entry 3 of the block is the programmer line, after the separator, the program line and
        // the board line. The value 3.1 shows that the report was read.
        QCOMPARE(out.log.at(3), QStringLiteral("Версия программатора: 3.1"));
        QCOMPARE(programmer.received_bytes(), Bytes{codes::version_request});
        // The monitor stays ended, so com_en remains false after the command.
        QVERIFY(!monitor.link().lock()->com_en);
        // The port stays free for good: a second command runs at once too.
        show_version_report(monitor.link(), fast_timing(), out);
        // Two full blocks of seven lines each make fourteen.
        QCOMPARE(out.log.size(), 14);
        QVERIFY(!monitor.link().lock()->com_en);
    }

    // A LinkState that never opened a connection: the command fails with a reason, sets the bar to
    // 0 and leaves both held and com_en false.
    void a_command_before_any_connection_says_why_and_changes_nothing()
    {
        LinkState link;
        RecordingOutput out;
        show_version_report(link, fast_timing(), out);
        QCOMPARE(out.log,
                 QStringList{command_failed_text(
                     "Версия программы", "нет связи с программатором (Соединение с портом ещё не открывалось)")});
        QCOMPARE(out.progress, QList<int>{0});
        auto f = link.lock();
        QVERIFY(!f->held);
        QVERIFY(!f->com_en);
    }

    // The first port is chosen before the monitor starts, and setting item_flag after the choice
    // request confirms it. The monitor therefore settles on the KIRN programmer and never writes
    // to the second.
    void port_choice_with_the_connection_open_moves_the_monitor_to_the_chosen_port()
    {
        sim::VirtualProgrammer first;
        sim::VirtualProgrammer second;
        second.set_chip(sim::ChipKind::olva);
        MonitorHarness monitor(fast_timing(), scan_of({&first, &second}));
        {
            auto f = monitor.link().lock();
            f->item = QString::fromStdString(first.port_path());
        }
        monitor.start();
        QTRY_COMPARE_WITH_TIMEOUT(monitor.choice_requests.size(), 1, 3000);
        monitor.link().lock()->item_flag = true;
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-220 (KIRN)"), 5000);
        first.set_reply_delay(std::chrono::milliseconds(120));
        QVERIFY(second.received_bytes().empty());
        QVERIFY(QTest::qWaitFor([&] { return monitor_owns_port(monitor.link()); }, 5000));

        RecordingOutput out;
        apply_port_choice(monitor.link(), fast_timing(), out, QString::fromStdString(second.port_path()));
        // The monitor may have closed the connection or already reopened it on the new port;
        // either way it is no longer on the first.
        QVERIFY(!monitor.link().serg().is_open() ||
                monitor.link().serg().port_name() == QString::fromStdString(second.port_path()));
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-140 (OLVA)"), 5000);
        QCOMPARE(monitor.link().lock()->serport, QString::fromStdString(second.port_path()));
        // A successful move writes nothing to the log.
        QVERIFY(out.log.isEmpty());
    }

    // With no connection the choice is only stored: item and item_flag are set, read_coms turns
    // from false to true, and no port is taken.
    void port_choice_without_a_connection_only_records_it()
    {
        LinkState link;
        link.lock()->read_coms = false;
        RecordingOutput out;
        apply_port_choice(link, fast_timing(), out, "/dev/ttyUSB7");
        auto f = link.lock();
        QCOMPARE(f->item, QStringLiteral("/dev/ttyUSB7"));
        QVERIFY(f->item_flag);
        QVERIFY(f->read_coms);
        QVERIFY(!f->held);
    }
};

QTEST_GUILESS_MAIN(TestHandOver)
#include "test_hand_over.moc"
