// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "../simulator/host_port.h"
#include "fast_timing.h"
#include "link/serial_link.h"
#include "monitor/hand_over.h"
#include "monitor_harness.h"
#include "protocol/codes.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

// Both types are registered so that data functions can use them as column types.
Q_DECLARE_METATYPE(sim::ChipKind)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace {
using Bytes = std::vector<std::uint8_t>;

// The count is cast to int so that it compares against plain int literals.
int count_of(const Bytes& bytes, std::uint8_t value)
{
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), value));
}

QString port_of(const sim::VirtualProgrammer& programmer)
{
    return QString::fromStdString(programmer.port_path());
}

// Hands a monitor the port of a KIRN burn it is to follow, as the burn command does.
void hand_over_a_kirn_burn(LinkState& link, int keys)
{
    // QVERIFY and QCOMPARE here return only from this helper. A failure is still recorded, but the
    // calling test goes on.
    QVERIFY(take_port(link, 3000));
    open_port(link, 0);
    SerialLink& serg = link.serg();
    serg.write_byte(codes::kirn_burn);
    // value_or(0) turns a missing reply into 0, which then fails the comparison with the ready
    // code.
    QCOMPARE(serg.read().value_or(0), codes::kirn_burn_ready);
    // One 0x05 byte is sent per key, then the end code, each byte on its own.
    serg.write_each(QByteArray(keys, '\x05') + char(codes::kirn_keys_end));
    // This is each tick's share of the bar: ten keys give 10, so a ten-tick burn shows 0, 10, …,
    // 100. It is set before the port is returned so that the monitor has it when it resumes.
    link.lock()->progress_kirna = 100.0 / keys;
    // The connection is handed back open, so the monitor reads the burn's progress on it.
    return_port(link, ReturnForm::open);
}

// Hands a monitor the port of an OLVA burn it is to follow.
void hand_over_an_olva_burn(LinkState& link)
{
    QVERIFY(take_port(link, 3000));
    open_port(link, 0);
    SerialLink& serg = link.serg();
    serg.write_byte(codes::olva_burn);
    QCOMPARE(serg.read().value_or(0), codes::olva_burn_ready);
    serg.write_byte(codes::switch_vector);
    QCOMPARE(serg.read().value_or(0), codes::vector_ready);
    serg.write_each(QByteArray(370, '\0'));
    return_port(link, ReturnForm::open);
}

// Makes `name` lead to the programmer's terminal in one step, so that the
// name never goes missing: a programmer swapped on a port that keeps its name.
void point_port_name(const QString& name, const sim::VirtualProgrammer& programmer)
{
    // The link is made under a side name and then renamed over name. rename replaces an existing
    // entry in one step, so name always leads to one programmer or the other.
    const QString next = name + QStringLiteral(".next");
    // QFile::link fails if the side name already exists, so any leftover is removed first.
    QFile::remove(next);
    QVERIFY(QFile::link(port_of(programmer), next));
    // std::rename returns 0 on success.
    QCOMPARE(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(name).constData()), 0);
}

// A programmer that can be swapped for another, as an operator swaps boards on one port.
class SwappablePort {
public:
    // The port starts with one default programmer. replace swaps it under the same mutex that the
    // scan callback locks.
    SwappablePort() : programmer_(std::make_unique<sim::VirtualProgrammer>()) {}
    // The returned callback captures this, so the SwappablePort must outlive the monitor that
    // calls it. In the test it is declared before the monitor and so is destroyed after it.
    std::function<QStringList()> scan()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            // No programmer, or an unplugged one, gives an empty scan.
            if (!programmer_ || !programmer_->plugged())
                return QStringList();
            return QStringList{port_of(*programmer_)};
        };
    }
    sim::VirtualProgrammer& programmer() { return *programmer_; }
    // The old programmer is destroyed under the lock, so a scan running at the same time sees
    // either the old one or the new one.
    void replace(std::unique_ptr<sim::VirtualProgrammer> next)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        programmer_ = std::move(next);
    }

private:
    // Guards programmer_ between the monitor's scans and replace.
    std::mutex mutex_;
    std::unique_ptr<sim::VirtualProgrammer> programmer_;
};
} // namespace

// Tests the monitor loop on simulated programmers. The tests cover port scanning and choice, the
// version gate, chip identification, following burns handed over by commands, and recovery from
// noise, silence and lost ports.
class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void identifies_the_chip_on_the_only_port_data()
    {
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QList<bool>>("actions"); // prog, versia, burn, prin2_5V, prin0V
        // OLVA enables all five actions; KIRN enables only versia and burn.
        QTest::newRow("OLVA") << sim::ChipKind::olva << "VX-140 (OLVA)" << QList<bool>{true, true, true, true, true};
        QTest::newRow("KIRN") << sim::ChipKind::kirn << "VX-220 (KIRN)" << QList<bool>{false, true, true, false, false};
    }
    void identifies_the_chip_on_the_only_port()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(QString, label);
        QFETCH(QList<bool>, actions);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();

        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, label, 5000);
        QCOMPARE(monitor.enabled[DeviceAction::prog], actions[0]);
        QCOMPARE(monitor.enabled[DeviceAction::versia], actions[1]);
        QCOMPARE(monitor.enabled[DeviceAction::burn], actions[2]);
        QCOMPARE(monitor.enabled[DeviceAction::prin2_5V], actions[3]);
        QCOMPARE(monitor.enabled[DeviceAction::prin0V], actions[4]);
        // A single port means no choice is asked, and the status line stays empty once the chip
        // answers.
        QVERIFY(monitor.choice_requests.isEmpty());
        QCOMPARE(monitor.status, QString());
        // On the wire: the gate's version request, then identification requests only.
        QVERIFY(programmer.wait_for_received(3, std::chrono::seconds(3)));
        const Bytes wire = programmer.received_bytes();
        QCOMPARE(wire.front(), codes::version_request);
        QVERIFY(std::all_of(wire.begin() + 1, wire.end(), [](std::uint8_t b) { return b == codes::identify; }));
        // kirn_flag follows the kind of chip that answered.
        QCOMPARE(monitor.link().lock()->kirn_flag, chip == sim::ChipKind::kirn);
    }

    // A programmer with no set_chip answers as KIRN, as the label shows.
    void a_board_forced_to_the_chip_kind_leaves_the_version_display_alone()
    {
        sim::VirtualProgrammer programmer;
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        // Forcing KIRN identification replaces the identify byte with identify_kirn. A KIRN answer
        // then enables burn but leaves versia off.
        monitor.link().lock()->merkan_kirn_iden = true;
        programmer.set_chip(sim::ChipKind::none);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.all_device_actions(false), 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.enabled[DeviceAction::burn], 5000);
        QVERIFY(!monitor.enabled[DeviceAction::versia]);
        QVERIFY(programmer.received_bytes().back() == codes::identify_kirn);
        // Forcing the other kind: a KIRN answer enables it again.
        {
            auto f = monitor.link().lock();
            f->merkan_kirn_iden = false;
            f->merkan_olva_iden = true;
        }
        // With OLVA forced the request becomes identify_olva, and the KIRN programmer's answer
        // turns versia on.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.enabled[DeviceAction::versia], 5000);
        QCOMPARE(programmer.received_bytes().back(), codes::identify_olva);
    }

    void no_chip_answer_disables_everything_and_the_chain_leads_back_to_a_scan()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();
        // With no chip answer every action is off and the label is empty.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.all_device_actions(false), 5000);
        QCOMPARE(monitor.chip_label, QString());
        // Missing reply, pause, closed connection: the next write fails and the
        // monitor scans again, reopens and asks again.
        const int scans_before = monitor.scans();
        // A new scan after the no-answer chain, followed by further identify bytes, shows that the
        // monitor reopened the port and asked again.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() > scans_before, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) >= 3, 5000);
        // A chip put on the board is found by the chain.
        programmer.set_chip(sim::ChipKind::olva);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-140 (OLVA)"), 5000);
        // An OLVA answer turns all five actions back on.
        QVERIFY(monitor.all_device_actions(true));
    }

    void no_port_empties_the_labels_and_rescans_at_an_interval()
    {
        std::atomic<int> calls{0};
        // The callback counts its calls and never finds a port.
        MonitorHarness monitor(fast_timing(), [&] {
            ++calls;
            return QStringList();
        });
        monitor.start();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.all_device_actions(false), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 3000);
        // Both labels are emptied once, as events with nothing after the colon.
        QVERIFY(monitor.events.contains("chip:"));
        QVERIFY(monitor.events.contains("status:"));
        // The rescan waits its interval instead of spinning.
        const int before = calls;
        QTest::qWait(fast_timing().rescan_interval * 5);
        // Five intervals allow about five scans. Allowing up to eight leaves room for timer slack
        // while still failing a loop that scans without waiting.
        QVERIFY2(calls - before <= 8, qPrintable(QString::number(calls - before)));
        QVERIFY(!monitor.link().lock()->com_en);
        // Stopping interrupts the rescan wait and the loop ends on its own.
        monitor.stop();
        // stop must break the rescan wait rather than sit out its interval.
        QVERIFY(monitor.ended_cleanly());
    }

    // With two ports, the monitor asks once, with both paths in scan order, and writes to neither
    // until one is chosen.
    void several_ports_ask_once_and_take_the_choice()
    {
        sim::VirtualProgrammer first;
        sim::VirtualProgrammer second;
        second.set_chip(sim::ChipKind::olva);
        MonitorHarness monitor(fast_timing(), scan_of({&first, &second}));
        monitor.start();
        QTRY_COMPARE_WITH_TIMEOUT(monitor.choice_requests.size(), 1, 3000);
        QCOMPARE(monitor.choice_requests.first(),
                 (QStringList{QString::fromStdString(first.port_path()), QString::fromStdString(second.port_path())}));
        // No choice yet: the monitor keeps scanning and never asks again.
        const int scans = monitor.scans();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() >= scans + 3, 3000);
        QCOMPARE(monitor.choice_requests.size(), 1);
        QVERIFY(first.received_bytes().empty() && second.received_bytes().empty());
        {
            auto f = monitor.link().lock();
            f->item = QString::fromStdString(second.port_path());
            f->item_flag = true;
        }
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-140 (OLVA)"), 5000);
        // The port that was not chosen still received nothing.
        QVERIFY(first.received_bytes().empty());
        QCOMPARE(monitor.choice_requests.size(), 1);
    }

    void version_gate_skips_leading_filler_bytes_data()
    {
        QTest::addColumn<Bytes>("prefix");
        QTest::newRow("V and 0x00") << Bytes{'V', 0x00, 'V', 0x00};
        // Well under a second of line time: within the skip bound, however many.
        QTest::newRow("10000 V") << Bytes(10000, 'V');
    }
    // The report {2, 1, 2, 7, 2, 3, 12} is compatible. Once the filler is skipped, the gate
    // passes, the chip is identified and nothing is logged.
    void version_gate_skips_leading_filler_bytes()
    {
        QFETCH(Bytes, prefix);
        sim::VirtualProgrammer programmer;
        programmer.set_version_report({2, 1, 2, 7, 2, 3, 12}, prefix);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        QVERIFY(monitor.log.isEmpty());
    }

    // A silent programmer gives an incomplete report, so the gate is repeated rather than passed.
    void an_incomplete_report_repeats_the_gate()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_silent(true);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();
        // At least two version requests and no identify show that the gate ran again without
        // moving on.
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::version_request) >= 2, 6000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::identify), 0);
        QCOMPARE(monitor.enabled[DeviceAction::prog], false);
        QCOMPARE(monitor.enabled[DeviceAction::burn], false);
        QCOMPARE(monitor.enabled[DeviceAction::prin2_5V], false);
        QCOMPARE(monitor.enabled[DeviceAction::prin0V], false);
        // Only the version display stays enabled while the gate has no verdict.
        QCOMPARE(monitor.enabled[DeviceAction::versia], true);
        // The programmer comes to its senses: the next attempt passes.
        programmer.set_silent(false);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-220 (KIRN)"), 6000);
    }

    // These are the same three incompatible reports and messages as in the gate's own judgement
    // tests.
    void an_incompatible_report_ends_the_monitor_with_the_port_free_data()
    {
        QTest::addColumn<QList<int>>("report");
        QTest::addColumn<QString>("message");
        QTest::newRow("newer firmware") << QList<int>{3, 1, 3, 1, 3, 3, 5} << "Версия программы Vostrel устарела";
        QTest::newRow("other modification")
            << QList<int>{2, 1, 2, 1, 2, 4, 5}
            << "Модификация прошивки программатора несовместима с модификацией программы Vostrel";
        QTest::newRow("board and hardware differ")
            << QList<int>{2, 1, 3, 1, 3, 3, 5} << "Версия платы программатора и макетной платы несовместимы";
    }
    void an_incompatible_report_ends_the_monitor_with_the_port_free()
    {
        QFETCH(QList<int>, report);
        QFETCH(QString, message);
        sim::VirtualProgrammer programmer;
        programmer.set_version_report(Bytes(report.begin(), report.end()));
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.ended, 5000);
        QCOMPARE(monitor.log, QStringList{message});
        // The status keeps the identification text it had when the gate ran.
        QCOMPARE(monitor.status, QStringLiteral("Идентификация..."));
        // The connection stays open with com_en false and monitor_ended set, and no identify was
        // ever sent, so the monitor stopped at the gate.
        QVERIFY(monitor.link().serg().is_open());
        auto f = monitor.link().lock();
        QVERIFY(!f->com_en);
        QVERIFY(f->monitor_ended);
        QCOMPARE(count_of(programmer.received_bytes(), codes::identify), 0);
    }

    void an_unexpected_byte_empties_everything_but_reading_goes_on()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-140 (OLVA)")), qPrintable(monitor.chip_label));
        monitor.events.clear();
        // A 0x00 now comes before the next reply to identify.
        programmer.send_before_reply(codes::identify, {0x00});
        // The stray byte disables the five and empties both labels; the "1"
        // read right after it sets them again, without a new request between.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.events.contains("chip:") && monitor.events.contains("chip:VX-140 (OLVA)"),
                                 5000);
        // The emptied label must come before the restored one: the stray byte is handled first,
        // then the answer behind it.
        const int emptied = monitor.events.indexOf("chip:");
        QVERIFY(emptied < monitor.events.indexOf("chip:VX-140 (OLVA)"));
        // The status message was empty already: only what changes is sent.
        QCOMPARE(monitor.events.mid(emptied - 5, 6),
                 (QStringList{"0:off", "1:off", "2:off", "3:off", "4:off", "chip:"}));
    }

    void a_vanished_port_leads_back_to_scanning()
    {
        sim::VirtualProgrammer programmer;
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        programmer.vanish();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.all_device_actions(false), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QString(), 5000);
        // A lost port is no reason to stop, so the monitor keeps running.
        QVERIFY(!monitor.ended);
        // The monitor goes back to searching, at its rescan interval.
        const int scans = monitor.scans();
        // Three more scans within three seconds show that it searches at its rescan interval, with
        // com_en false meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() >= scans + 3, 3000);
        QVERIFY(!monitor.link().lock()->com_en);
    }

    // Here the burn is handed over by hand, with four keys written in one call and the end code in
    // another.
    void follows_a_kirn_burn_to_its_completion()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_burn_ticks(4, std::chrono::milliseconds(30));
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        LinkState& link = monitor.link();
        QVERIFY(take_port(link, 3000));
        open_port(link, 0);
        SerialLink& serg = link.serg();
        serg.write_byte(codes::kirn_burn);
        QCOMPARE(serg.read().value_or(0), codes::kirn_burn_ready);
        serg.write(QByteArray("\x05\x06\x07\x08", 4));
        serg.write_byte(codes::kirn_keys_end);
        // 25 is 100 divided by four keys, which gives the 0, 25, 50, 75, 100 checked below.
        link.lock()->progress_kirna = 25;
        return_port(link, ReturnForm::open);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.log.contains("Микросхема KIRN запрограммирована"), 5000);
        QCOMPARE(monitor.progress_values, (QList<int>{0, 25, 50, 75, 100}));
        // The programmer burnt exactly the four keys it was sent.
        QCOMPARE(programmer.last_burnt_keys(), (Bytes{5, 6, 7, 8}));
        // The completion closes the connection; the chip is identified again.
        QTRY_VERIFY_WITH_TIMEOUT(
            count_of(programmer.received_bytes(), codes::identify) >= 3 && monitor.chip_label == "VX-220 (KIRN)", 5000);
        // After completion the chip answers again and the programmer is no longer burning.
        QVERIFY(!programmer.burning());
    }

    void follows_an_olva_burn_to_its_completion()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        programmer.set_burn_ticks(3, std::chrono::milliseconds(30));
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-140 (OLVA)")), qPrintable(monitor.chip_label));
        hand_over_an_olva_burn(monitor.link());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.log.contains("Микросхема OLVA запрограммирована в ПЗУ"), 5000);
        // OLVA progress starts at 28 and rises by 2 each tick, and completion jumps to 100, so
        // three ticks give 28, 30, 32, 100.
        QCOMPARE(monitor.progress_values, (QList<int>{28, 30, 32, 100}));
    }

    void a_followed_burn_goes_on_across_chip_replies_data()
    {
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QList<int>>("progress");
        // Ten keys make each KIRN tick worth 10, giving eleven values from 0. Ten OLVA ticks run
        // from 28 to 46, and completion adds 100.
        QTest::newRow("KIRN") << sim::ChipKind::kirn << QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
        QTest::newRow("OLVA") << sim::ChipKind::olva << QList<int>{28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 100};
    }
    void a_followed_burn_goes_on_across_chip_replies()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(QList<int>, progress);
        const bool kirn = chip == sim::ChipKind::kirn;
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        // A burn that outlasts several pauses of the monitor, on a programmer
        // that answers each identification request it gets meanwhile.
        programmer.set_answers_while_burning(true);
        // Ten ticks of 120 ms outlast several monitor pauses.
        programmer.set_burn_ticks(10, std::chrono::milliseconds(120));
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(kirn ? QStringLiteral("VX-220 (KIRN)") : QStringLiteral("VX-140 (OLVA)")),
                 qPrintable(monitor.chip_label));
        // Bytes sent before the hand-over are left out of the identify count below.
        const std::size_t before_burn = programmer.received_bytes().size();
        if (kirn)
            hand_over_a_kirn_burn(monitor.link(), 10);
        else
            hand_over_an_olva_burn(monitor.link());
        const QString done = kirn ? QStringLiteral("Микросхема KIRN запрограммирована")
                                  : QStringLiteral("Микросхема OLVA запрограммирована в ПЗУ");
        QTRY_VERIFY_WITH_TIMEOUT(monitor.log.contains(done), 8000);
        // Exactly one log line shows that the answers in between neither ended nor restarted the
        // followed burn.
        QCOMPARE(monitor.log, QStringList{done});
        QCOMPARE(monitor.progress_values, progress);
        // The chip answered in the middle of the burn, more than once.
        const Bytes wire = programmer.received_bytes();
        QVERIFY(count_of(Bytes(wire.begin() + long(before_burn), wire.end()), codes::identify) >= 2);
        // A further pause shows that no second completion line turns up later.
        QTest::qWait(fast_timing().pause_kirn);
        QCOMPARE(monitor.log, QStringList{done});
    }

    // The port name is a link that point_port_name can move from one programmer to the other,
    // while the monitor keeps opening the same name.
    void a_gate_without_a_verdict_is_asked_again_lending_no_port()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("ttyVostrelT0"));
        sim::VirtualProgrammer first;
        first.set_silent(true);
        point_port_name(name, first);
        // The scan always returns that one name, wrapped in a PortScanResult.
        MonitorHarness monitor(fast_timing(), [name] { return PortScanResult(QStringList{name}); });
        monitor.start();
        // The first programmer is silent, so its version request gets no reply and the gate is
        // still reading.
        QVERIFY(first.wait_for_received(1, std::chrono::seconds(5)));
        const int scans = monitor.scans();
        // The gate is reading when the programmer goes; another answers on the same name.
        sim::VirtualProgrammer second;
        point_port_name(name, second);
        first.vanish();
        // No port is lent until the gate has passed and the chip answered.
        QVERIFY(take_port(monitor.link(), 5000));
        // The record is read while the port is held, before the monitor can write anything more.
        const Bytes wire = second.received_bytes();
        release_port(monitor.link());
        QVERIFY(count_of(wire, codes::identify) >= 1);
        // The scan count is unchanged, so the monitor reopened the same name without scanning.
        QCOMPARE(monitor.scans(), scans);
    }

    // The burn is started directly through a host port and left running for 15 ticks of 60 ms.
    void a_programmer_still_burning_passes_the_gate_once_it_is_done()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_burn_ticks(15, std::chrono::milliseconds(60));
        // A host that started a burn and stopped following it; the programmer goes on.
        {
            HostPort host(programmer.port_path());
            QVERIFY(host.write(QByteArray(1, char(codes::kirn_burn))));
            QCOMPARE(host.read(1), QByteArray(1, char(codes::kirn_burn_ready)));
            QVERIFY(host.write(QByteArray("\x05\x06", 2) + char(codes::kirn_keys_end)));
            // The host port is closed only once the burn is under way, at the end of this block.
            QTRY_VERIFY(programmer.burning());
        }
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        // An 8000 ms bound leaves time for the burn to finish before the gate passes. Afterwards
        // the monitor has neither ended nor logged anything.
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)"), 8000), qPrintable(monitor.chip_label));
        QVERIFY(!monitor.ended);
        QVERIFY(monitor.log.isEmpty());
    }

    void a_silent_programmer_is_named_in_the_status_bar()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_silent(true);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();
        // While the programmer is silent, the status names its port and no identify is sent.
        QTRY_COMPARE_WITH_TIMEOUT(monitor.status, "Программатор на порту " + port_of(programmer) + " не отвечает",
                                  5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::identify), 0);
        programmer.set_silent(false);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-220 (KIRN)"), 5000);
        // Once the chip answers, the status is cleared.
        QCOMPARE(monitor.status, QString());
    }

    void a_gate_without_a_verdict_is_run_again()
    {
        // The port vanishes in the middle of the gate's reading: no verdict.
        SwappablePort port;
        port.programmer().set_silent(true);
        MonitorHarness monitor(fast_timing(), port.scan());
        monitor.start();
        // The first version request has gone out before the port vanishes.
        QVERIFY(port.programmer().wait_for_received(1, std::chrono::seconds(5)));
        port.programmer().vanish();
        // It comes back with firmware this version cannot serve; the gate must judge it.
        auto newer = std::make_unique<sim::VirtualProgrammer>();
        newer->set_version_report({3, 1, 3, 1, 3, 3, 5});
        // A reference is kept before ownership moves into port, which keeps this programmer alive
        // until the end of the test.
        sim::VirtualProgrammer& back = *newer;
        port.replace(std::move(newer));
        QTRY_VERIFY_WITH_TIMEOUT(monitor.ended, 8000);
        QCOMPARE(monitor.log, QStringList{"Версия программы Vostrel устарела"});
        // The gate judged the returned programmer and stopped there: no identify was sent and no
        // chip label was set.
        QCOMPARE(count_of(back.received_bytes(), codes::identify), 0);
        QCOMPARE(monitor.chip_label, QString());
    }

    void burn_bytes_that_no_burn_asked_for_are_noise()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-140 (OLVA)")), qPrintable(monitor.chip_label));
        monitor.events.clear();
        // Four bytes before the reply are no burn the monitor was handed, so they count as
        // unrecognised.
        programmer.send_before_reply(codes::identify, {'q', 'p', 'g', 'u'});
        // Taken as unrecognised: everything off and empty, then the "1" sets it again.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.events.contains("chip:") && monitor.chip_label == "VX-140 (OLVA)", 5000);
        programmer.send_before_reply(codes::identify, {});
        // Two OLVA pauses later, no burn line or progress value has appeared.
        QTest::qWait(fast_timing().pause_olva * 2);
        QVERIFY(monitor.log.isEmpty());
        QVERIFY(monitor.progress_values.isEmpty());
    }

    void a_followed_burn_that_ends_without_completion_is_reported_data()
    {
        QTest::addColumn<bool>("port_lost");
        QTest::addColumn<QString>("line");
        // The log line is matched by its start only, so it may carry more text after it.
        QTest::newRow("port lost") << true << "Прожиг прерван: нет связи с программатором";
        QTest::newRow("ticks stop") << false << "Прожиг не завершён: программатор не сообщил о его окончании";
    }
    void a_followed_burn_that_ends_without_completion_is_reported()
    {
        QFETCH(bool, port_lost);
        QFETCH(QString, line);
        sim::VirtualProgrammer programmer;
        // 100 ticks at 30 ms cannot finish before the programmer is lost or silenced.
        programmer.set_burn_ticks(100, std::chrono::milliseconds(30));
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        // Fifty keys make each tick worth 2.
        hand_over_a_kirn_burn(monitor.link(), 50);
        // Two progress values show that the monitor is following the burn.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.progress_values.size() >= 2, 5000);
        if (port_lost)
            programmer.vanish();
        else
            programmer.set_silent(true);
        // Exactly one line reports the unfinished burn, and the bar never reaches 100.
        QTRY_COMPARE_WITH_TIMEOUT(monitor.log.size(), 1, 5000);
        QVERIFY2(monitor.log.first().startsWith(line), qPrintable(monitor.log.first()));
        QVERIFY(!monitor.progress_values.contains(100));
    }

    void a_stream_of_noise_sends_nothing_that_changes_nothing()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-140 (OLVA)")), qPrintable(monitor.chip_label));
        // Each round of changes is at most six events, five actions and the label. The bound of 20
        // below therefore allows about one round each way and fails if the noise made the monitor
        // switch off and on repeatedly.
        monitor.events.clear();
        // A device of another kind, or a wrong line speed: 100 000 bytes none of which means anything.
        programmer.inject(Bytes(100000, 'x'));
        // Once the noise has been read, the chip is found again within the usual waits.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.events.contains("chip:") && monitor.chip_label == "VX-140 (OLVA)", 10000);
        // Off and empty once, on and shown once.
        QVERIFY2(monitor.events.size() <= 20, qPrintable(monitor.events.join(' ')));
    }

    void a_failed_scan_keeps_the_ports_found_before()
    {
        sim::VirtualProgrammer programmer;
        std::atomic<bool> failing{false};
        const QString port = port_of(programmer);
        // The explicit return type is needed because return {port} alone cannot deduce a type. The
        // throw makes the scan fail.
        MonitorHarness monitor(fast_timing(), [&]() -> QStringList {
            if (failing)
                throw std::runtime_error("Unsupported platform");
            return {port};
        });
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        failing = true;
        // Losing the chip sends the monitor through the no-answer chain, which scans again.
        programmer.set_chip(sim::ChipKind::none);
        // The no-answer chain scans again: the scan fails, the port found before stays selected.
        const int scans = monitor.scans();
        // More than one further scan has run, and all of them failed.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() > scans + 1, 5000);
        // com still lists the port from the last good scan.
        QCOMPARE(monitor.link().lock()->com, QStringList{port});
        programmer.set_chip(sim::ChipKind::olva);
        // The kept port is still used: the next chip is found on it.
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-140 (OLVA)"), 5000);
    }

    void the_only_port_overrides_an_earlier_choice()
    {
        sim::VirtualProgrammer programmer;
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        {
            auto f = monitor.link().lock();
            f->item = QStringLiteral("/dev/ttyChosenEarlier");
        }
        monitor.start();
        // item_flag is set only after start, confirming a path that no scan finds.
        monitor.link().lock()->item_flag = true;
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-220 (KIRN)"), 5000);
        // With a single port found, the monitor uses it, ignores the earlier choice and asks
        // nothing.
        QCOMPARE(monitor.link().lock()->serport, port_of(programmer));
        QVERIFY(monitor.choice_requests.isEmpty());
    }

    void ports_left_out_for_a_fixable_reason_are_explained_once()
    {
        // A permission problem carries its owner, group and user and whether the group may open
        // the port. The message must name the group and the path.
        PortVerdict denied;
        denied.port = QStringLiteral("/dev/ttyUSB0");
        denied.state = PortState::permission_denied;
        denied.owner = QStringLiteral("root");
        denied.group = QStringLiteral("dialout");
        denied.group_may_open = true;
        denied.user = QStringLiteral("operator");
        // A busy port needs only its path and state.
        PortVerdict busy;
        busy.port = QStringLiteral("/dev/ttyACM0");
        busy.state = PortState::busy;
        std::atomic<bool> attached{false};
        sim::VirtualProgrammer programmer;
        MonitorHarness monitor(fast_timing(), [&] {
            PortScanResult result;
            result.problems = {denied, busy};
            if (attached)
                result.usable = QStringList{port_of(programmer)};
            return result;
        });
        monitor.start();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.scans() >= 5, 5000);
        // Five or more scans report the same two problems, yet each is logged only once, in the
        // order given.
        QCOMPARE(monitor.log, (QStringList{port_problem_text(denied), port_problem_text(busy)}));
        QVERIFY(monitor.log.first().contains("dialout"));
        QVERIFY(monitor.log.first().contains("/dev/ttyUSB0"));
        // A usable port makes the others no one's business.
        attached = true;
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-220 (KIRN)"), 5000);
        // Finding a usable port adds no log line about the others.
        QCOMPARE(monitor.log.size(), 2);
    }

    void a_ram_load_is_reported_when_the_monitor_resumes()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-140 (OLVA)")), qPrintable(monitor.chip_label));
        LinkState& link = monitor.link();
        QVERIFY(take_port(link, 3000));
        // This is set while the port is held, so the monitor finds it when the port is returned
        // closing.
        link.lock()->progress_olva = true;
        return_port(link, ReturnForm::closing);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.log, QStringList{"Микросхема OLVA запрограммирована в ОЗУ"}, 5000);
        // The bar runs through 101 values, ending at 100.
        QCOMPARE(monitor.progress_values.size(), 101);
        QCOMPARE(monitor.progress_values.last(), 100);
        // The monitor clears progress_olva after reporting, so the load is reported once.
        QVERIFY(!link.lock()->progress_olva);
    }
};

QTEST_GUILESS_MAIN(TestMonitor)
#include "test_monitor.moc"
