// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QFile>

#include <algorithm>

#include "fast_timing.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "monitor_harness.h"
#include "protocol/codes.h"
#include "service/board_override.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// Tests apply_board_choice and board_list. First, on a bare LinkState, each pick sets or keeps the
// two identity flags and returns a chip label and a log line. Then, against a MonitorHarness
// talking to a sim::VirtualProgrammer, each pick is checked against the identify code byte that
// reaches the wire. The live tests change the choice between monitor requests: they take the port,
// clear the programmer's record, apply the choice and release the port, so every byte recorded
// afterwards was sent under the new choice. The last test starts from a silent programmer stuck
// repeating version requests and checks that forcing a kind stops them, including when the forced
// kind is switched.
std::size_t count_of(const Bytes& bytes, std::uint8_t value)
{
    return std::size_t(std::count(bytes.begin(), bytes.end(), value));
}

// Applies a choice while the monitor is held in its pause, so that every
// request from the next one on is asked under the new choice.
bool choose_between_requests(LinkState& link, sim::VirtualProgrammer& programmer, const QString& pick)
{
    // If the monitor cannot be held within take_port_bound, nothing is applied and the caller's
    // QVERIFY fails.
    if (!take_port(link, fast_timing().take_port_bound))
        return false;
    // The record is cleared while the port is held, so no request can be half sent, and every
    // recorded byte comes after the choice.
    programmer.clear_received();
    apply_board_choice(link, pick);
    release_port(link);
    return true;
}
} // namespace

class TestBoardOverride : public QObject {
    Q_OBJECT
private slots:
    // QCOMPARE on QStringList compares order as well as contents, so this also fixes the order in
    // which the boards are offered.
    void the_boards_offered() { QCOMPARE(board_list(), (QStringList{"VX-310", "VX-220 (KIRN)", "VX-140 (OLVA)"})); }

    // Each row gives the flags before, the pick, the flags expected after, the label and the log
    // line. Picking one of the two kinds sets its flag and clears the other. VX-310 leaves the
    // flags as they were, with an empty label and the unavailable line. An unknown name changes
    // nothing and produces neither a label nor a log line.
    void choices_data()
    {
        QTest::addColumn<bool>("olva_before");
        QTest::addColumn<bool>("kirn_before");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<bool>("olva_after");
        QTest::addColumn<bool>("kirn_after");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("log_line");
        const QString unavailable = QStringLiteral("Недоступна в текущей версии");
        QTest::newRow("OLVA from none") << false << false << "VX-140 (OLVA)" << true << false << "VX-140 (OLVA)"
                                        << "";
        QTest::newRow("OLVA over KIRN") << false << true << "VX-140 (OLVA)" << true << false << "VX-140 (OLVA)"
                                        << "";
        QTest::newRow("KIRN from none") << false << false << "VX-220 (KIRN)" << false << true << "VX-220 (KIRN)"
                                        << "";
        QTest::newRow("KIRN over OLVA") << true << false << "VX-220 (KIRN)" << false << true << "VX-220 (KIRN)"
                                        << "";
        QTest::newRow("310 keeps none") << false << false << "VX-310" << false << false << "" << unavailable;
        QTest::newRow("310 keeps OLVA") << true << false << "VX-310" << true << false << "" << unavailable;
        QTest::newRow("310 keeps KIRN") << false << true << "VX-310" << false << true << "" << unavailable;
        QTest::newRow("unknown name") << true << false << "VX-999" << true << false << ""
                                      << "";
    }
    void choices()
    {
        QFETCH(bool, olva_before);
        QFETCH(bool, kirn_before);
        QFETCH(QString, pick);
        QFETCH(bool, olva_after);
        QFETCH(bool, kirn_after);
        QFETCH(QString, label);
        QFETCH(QString, log_line);
        // The lock is taken in its own block so that it is released before apply_board_choice
        // runs.
        LinkState link;
        {
            auto f = link.lock();
            f->merkan_olva_iden = olva_before;
            f->merkan_kirn_iden = kirn_before;
        }
        const BoardChoiceEffect effect = apply_board_choice(link, pick);
        QCOMPARE(effect.chip_label, label);
        QCOMPARE(effect.log_line, log_line);
        auto f = link.lock();
        QCOMPARE(f->merkan_olva_iden, olva_after);
        QCOMPARE(f->merkan_kirn_iden, kirn_after);
    }

    void the_monitor_asks_for_the_chosen_board()
    {
        sim::VirtualProgrammer programmer;
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        // Before any choice, the default simulated programmer identifies as KIRN after a plain
        // identify request; QVERIFY2 prints the label actually shown.
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        QCOMPARE(programmer.received_bytes().back(), codes::identify);

        // The steps run in order and each builds on the one before. VX-310 leaves the KIRN choice
        // from the previous step in place, so identify_kirn is still expected.
        const struct {
            const char* pick;
            std::uint8_t request;
        } steps[] = {
            {"VX-140 (OLVA)", codes::identify_olva},
            {"VX-220 (KIRN)", codes::identify_kirn},
            {"VX-310", codes::identify_kirn}, // not available: the request stays as it was
        };
        for (const auto& step : steps) {
            QVERIFY(choose_between_requests(monitor.link(), programmer, step.pick));
            // After at least two requests, every recorded byte must be the step's code; for
            // example, three bytes must all equal identify_kirn.
            QVERIFY2(programmer.wait_for_received(2, std::chrono::seconds(5)), step.pick);
            const Bytes wire = programmer.received_bytes();
            QVERIFY2(count_of(wire, step.request) == wire.size(), step.pick);
        }
    }

    void forcing_a_kind_ends_a_repeating_version_gate()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_silent(true); // every report is incomplete, so the gate asks again and again
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        monitor.start();
        QVERIFY(programmer.wait_for_received(2, std::chrono::seconds(5)));
        // Without a choice, the silent board keeps the gate repeating only version requests.
        QCOMPARE(programmer.received_bytes(), (Bytes{codes::version_request, codes::version_request}));

        apply_board_choice(monitor.link(), "VX-140 (OLVA)");
        // The attempt under way may still ask once; the next passes without an exchange.
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify_olva) >= 1, 5000);
        // Nothing after the first identify_olva may be a version request. Three in all allows the
        // two already seen plus the one the attempt under way may still send.
        const Bytes before = programmer.received_bytes();
        const auto first_request = std::find(before.begin(), before.end(), codes::identify_olva);
        QVERIFY(std::count(first_request, before.end(), codes::version_request) == 0);
        QVERIFY(count_of(before, codes::version_request) <= 3);

        // The silent board answers nothing, so the monitor keeps asking, and only for the forced kind.
        programmer.clear_received();
        QVERIFY(programmer.wait_for_received(2, std::chrono::seconds(5)));
        const Bytes after = programmer.received_bytes();
        // Since the clear, every byte must be identify_olva.
        QCOMPARE(count_of(after, codes::identify_olva), after.size());

        // Switching from one forced kind to the other must also send no version request: after the
        // earlier clear, only two identify_kirn bytes and no version request may appear.
        apply_board_choice(monitor.link(), "VX-220 (KIRN)");
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify_kirn) >= 2, 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::version_request), std::size_t{0});
    }
};

// The test runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBoardOverride)
#include "test_board_override.moc"
