// SPDX-License-Identifier: GPL-3.0-or-later
// The lane engine on its own, as a face other than the terminal drives it:
// its events as they come, and the operator's two stops.
#include <QtTest>

#include <QTemporaryDir>

#include <chrono>
#include <mutex>

#include "fast_timing.h"
#include "production/key_input.h"
#include "production/production_line.h"
#include "production/run_identity.h"
#include "protocol/codes.h"
#include "virtual_programmer.h"

using namespace std::chrono_literals;

namespace {

// Starts from fast_timing() and overrides the production fields; the longest burn here, 20 ticks
// of 50 ms in the stop test, lasts about 1 s, short against the 5000 ms waits the tests allow.
Timing line_timing()
{
    Timing t = fast_timing();
    t.production_poll = 60;
    t.production_liveness = 600;
    t.production_reopen_first = 50;
    t.production_reopen_longest = 200;
    t.burn_follow_bound = 5000;
    return t;
}

// What a face sees: every event, in the order each lane told it.
class SeenEvents {
public:
    // The line's callback calls this while the test thread polls of(), so both take the same
    // mutex.
    void add(const LaneEvent& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_ << event;
    }
    // Returns a filtered copy made under the lock, in arrival order, so the caller can iterate
    // without holding the lock and a later add() cannot change the list it holds.
    QList<LaneEvent> of(const QString& port, LaneEvent::Kind kind) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QList<LaneEvent> found;
        for (const LaneEvent& e : events_)
            if (e.port == port && e.kind == kind)
                found << e;
        return found;
    }

private:
    // Mutable so that the const of() can lock it.
    mutable std::mutex mutex_;
    QList<LaneEvent> events_;
};

// A line of KIRN lanes on `ports` burning the key file `keys`.
struct TestLine {
    // Writes `keys` to a file in the temporary directory, reads it with read_key_input and
    // replaces kirn_keys with the keys that check_key_input returns for KIRN; stop_after_failures
    // defaults to 3, and the failure test passes 2.
    TestLine(const QStringList& ports, const QByteArray& keys, int stop_after_failures = 3)
    {
        QFile file(dir.filePath("keys.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write(keys);
        file.close();
        QString error;
        input = read_key_input(file.fileName(), error);
        if (input)
            input->kirn_keys = check_key_input(*input, KeyKind::kirn).keys;
        identity = run_identity(QStringLiteral("line-test"), QStringLiteral("tester"));
        ProductionLine::Setup setup;
        setup.ports = ports;
        setup.kind = KeyKind::kirn;
        setup.keys = &*input;
        setup.timing = line_timing();
        setup.identity = &identity;
        setup.stop_after_failures = stop_after_failures;
        // Set after the timing copy above, so it overrides whatever line_timing() left in
        // reply_bound.
        setup.timing.reply_bound = 300;
        // The first callback records each lane event; the second counts ends, and the tests wait
        // for one end per port before calling join().
        line = std::make_unique<ProductionLine>(
            setup, [this](const LaneEvent& e) { seen.add(e); }, [this] { ++ended; });
    }

    QTemporaryDir dir;
    std::optional<KeyInput> input;
    RunIdentity identity;
    SeenEvents seen;
    // Atomic so the end callback and the test thread's load() inside the QTRY waits can touch it
    // together.
    std::atomic<int> ended{0};
    // Declared last so it is destroyed first, before seen and ended, which its callbacks reach
    // through this.
    std::unique_ptr<ProductionLine> line;
};

// The port path is also the key that events are filtered by, so Setup::ports and every of() call
// use this same string.
QString port_of(const sim::VirtualProgrammer& programmer)
{
    return QString::fromStdString(programmer.port_path());
}

} // namespace

// Drives ProductionLine against simulated programmers and watches only its events, held(),
// wind_down(), resume() and the bytes each programmer received.
class TestProductionLine : public QObject {
    Q_OBJECT
private slots:
    // Each lane tells its own programmer's events: a chip seated, the burn's
    // progress rising to its result, and PASS.
    void each_lane_tells_its_own_burn_as_it_goes()
    {
        sim::VirtualProgrammer a;
        sim::VirtualProgrammer b;
        // With no chip at first, each lane reaches ready without burning; 5 ticks of 20 ms give
        // the 5 progress events counted below.
        for (sim::VirtualProgrammer* p : {&a, &b}) {
            p->set_chip(sim::ChipKind::none);
            p->set_burn_ticks(5, 20ms);
        }
        // The two keys 7 and 9 are what a's burn is expected to send, as last_burnt_keys()
        // confirms below.
        TestLine t({port_of(a), port_of(b)}, "7\n9\n");
        QVERIFY(t.input);
        t.line->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.seen.of(port_of(a), LaneEvent::Kind::ready).size() == 1 &&
                                     t.seen.of(port_of(b), LaneEvent::Kind::ready).size() == 1,
                                 5000);
        a.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port_of(a), LaneEvent::Kind::result).size(), 1, 5000);
        const LaneEvent result = t.seen.of(port_of(a), LaneEvent::Kind::result).first();
        QVERIFY(result.passed);
        QCOMPARE(result.chip, ChipReply::kirn);
        const QList<LaneEvent> progress = t.seen.of(port_of(a), LaneEvent::Kind::burn_progress);
        QCOMPARE(progress.size(), 5);
        // As the window's bar moves: up, and never 100 before the result.
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i].percent >= progress[i - 1].percent);
        QVERIFY(progress.first().percent < progress.last().percent);
        // Progress stays below 100; the result event, not a progress event, ends the burn.
        QVERIFY(progress.last().percent < 100);
        // The other programmer saw nothing of it.
        QVERIFY(t.seen.of(port_of(b), LaneEvent::Kind::burn_started).isEmpty());
        QCOMPARE(count(b.received_bytes(), codes::kirn_burn), 0);
        QCOMPARE(a.last_burnt_keys(), (std::vector<std::uint8_t>{7, 9}));

        // In the stop test wind_down() names the port that is mid-burn; here a's burn has ended
        // and b never began one, so the list is empty.
        QVERIFY(t.line->wind_down().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(t.ended.load(), 2, 5000);
        t.line->join();
        QVERIFY(!t.line->burn_interrupted());
    }

    // The first stop lets a burn under way reach its end; the second cuts it,
    // and the result says interrupted, never passed.
    void the_first_stop_follows_a_burn_and_the_second_cuts_it_data()
    {
        QTest::addColumn<int>("stops");
        QTest::newRow("once") << 1;
        QTest::newRow("twice") << 2;
    }

    void the_first_stop_follows_a_burn_and_the_second_cuts_it()
    {
        QFETCH(int, stops);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        // 20 ticks of 50 ms make a burn of about 1 s, so a stop sent after the first progress
        // event lands mid-burn.
        programmer.set_burn_ticks(20, 50ms);
        TestLine t({port_of(programmer)}, "7\n");
        t.line->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port_of(programmer), LaneEvent::Kind::ready).size(), 1, 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(!t.seen.of(port_of(programmer), LaneEvent::Kind::burn_progress).isEmpty(), 5000);
        QCOMPARE(t.line->wind_down(), QStringList{port_of(programmer)});
        if (stops == 2)
            t.line->stop_now();
        QTRY_COMPARE_WITH_TIMEOUT(t.ended.load(), 1, 5000);
        t.line->join();
        const QList<LaneEvent> results = t.seen.of(port_of(programmer), LaneEvent::Kind::result);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().passed, stops == 1);
        QCOMPARE(results.first().reason, stops == 1 ? QString() : QStringLiteral("interrupted"));
        QCOMPARE(t.line->burn_interrupted(), stops == 2);
    }

    // Chips that fail in a row point at the socket: after the set number the
    // lane takes no chip, whatever is seated, until the operator's word.
    void a_lane_whose_chips_fail_in_a_row_waits_for_the_operator()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(3, 20ms);
        // With no reply to the burn command, each round's result is checked to be set_aside, and
        // after stop_after_failures rounds, here 2, the lane is held.
        programmer.withhold_reply_to(codes::kirn_burn);
        const QString port = port_of(programmer);
        TestLine t({port}, "7\n", 2);
        t.line->start();
        for (int failed = 1; failed <= 2; ++failed) {
            QTRY_VERIFY_WITH_TIMEOUT(!t.seen.of(port, LaneEvent::Kind::ready).isEmpty(), 5000);
            programmer.set_chip(sim::ChipKind::kirn);
            QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port, LaneEvent::Kind::result).size(), failed, 10000);
            QVERIFY(t.seen.of(port, LaneEvent::Kind::result).last().set_aside);
            programmer.set_chip(sim::ChipKind::none);
            QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port, LaneEvent::Kind::removed).size(), failed, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port, LaneEvent::Kind::failures_in_a_row).size(), 1, 5000);
        QCOMPARE(t.line->held(), QStringList{port});
        programmer.set_chip(sim::ChipKind::kirn);
        // Half a second with a chip seated on the held lane: the burn count stays at 2 and no
        // third chip_seated event appears.
        QTest::qWait(500);
        QCOMPARE(count(programmer.received_bytes(), codes::kirn_burn), 2);
        QVERIFY(t.seen.of(port, LaneEvent::Kind::chip_seated).size() == 2);

        // resume() returns the ports it released; the chip still seated then gets the third burn
        // and the third result.
        QCOMPARE(t.line->resume(), QStringList{port});
        QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port, LaneEvent::Kind::resumed).size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(t.seen.of(port, LaneEvent::Kind::result).size(), 3, 10000);
        QCOMPARE(count(programmer.received_bytes(), codes::kirn_burn), 3);
        QVERIFY(t.line->held().isEmpty());
        // A second resume() finds nothing held and returns an empty list.
        QVERIFY(t.line->resume().isEmpty());
    }

private:
    // Counts every byte equal to value anywhere in the received stream.
    static int count(const std::vector<std::uint8_t>& bytes, std::uint8_t value)
    {
        return static_cast<int>(std::count(bytes.begin(), bytes.end(), value));
    }
};

QTEST_GUILESS_MAIN(TestProductionLine)
#include "test_production_line.moc"
