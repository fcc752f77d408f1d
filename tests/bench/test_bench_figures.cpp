// SPDX-License-Identifier: GPL-3.0-or-later
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include "event_log.h"
#include "figures.h"
#include "program_facts.h"

// Registering these vector types lets them serve as QTest data columns, which QFETCH needs in
// order to read them back out of a row.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<ProgressLine>)

namespace {

// Builds an Event from one JSON line. A line that does not parse gets the kind "(unparsed)", so a
// comparison on kinds fails loudly instead of quietly matching whatever an empty event holds.
Event parsed(const char* json)
{
    Event e;
    if (!parse_event(json, e))
        e.kind = QStringLiteral("(unparsed)");
    return e;
}

// A wire event of the virtual programmer at `t` s.
Event wire(double t, const char* kind, bool from_host, const char* chip = "")
{
    // Formats the time with six decimals and the byte as 0, and turns `from_host` into the
    // direction text. The chip field is added only when `chip` has a first character. For example,
    // wire(10.0, "burn_request", true, "kirn") gives
    // {"t":10.000000,"kind":"burn_request","dir":"host_to_sim","byte":0,"chip":"kirn"}.
    const QString line = QStringLiteral(R"({"t":%1,"kind":"%2","dir":"%3","byte":0%4})")
                             .arg(t, 0, 'f', 6)
                             .arg(kind)
                             .arg(from_host ? "host_to_sim" : "sim_to_host")
                             .arg(*chip ? QStringLiteral(R"(,"chip":"%1")").arg(chip) : QString());
    // The UTF-8 array is a temporary that lives until the end of this full expression, so the
    // pointer from constData stays valid for the whole parse.
    return parsed(line.toUtf8().constData());
}

} // namespace

// Checks the bench's figures: how progress lines pair with programmer ticks, how long each burn's
// host side takes, how an event log is followed as it grows, and how a wait wakes on a file write.
class TestBenchFigures : public QObject {
    Q_OBJECT

private slots:
    void ticks_meet_their_progress_lines_data()
    {
        // Tick times and the completion time (`done`) are in seconds. `live_ms` holds the expected
        // lag, in milliseconds, from each tick to the line paired with it. `held` counts lines
        // that cannot be timed as live.
        QTest::addColumn<std::vector<double>>("ticks");
        QTest::addColumn<double>("done");
        QTest::addColumn<std::vector<ProgressLine>>("lines");
        QTest::addColumn<std::vector<double>>("live_ms");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("consistent");
        // Nothing tells whether the monitor read before the first line's tick
        // came: that tick is counted with the held ones.
        QTest::newRow("every tick read as it came")
            << std::vector<double>{1.00, 1.02, 1.04} << 1.06
            << std::vector<ProgressLine>{{1.001, 28}, {1.0215, 30}, {1.0412, 32}} << std::vector<double>{1.5, 1.2} << 1
            << true;
        // Here there is no line for the 1.00 tick. The line at 1.021 is the first one, so it
        // counts as held, and only 1.041 − 1.04 gives a lag of 1 ms.
        QTest::newRow("the first tick leaves the bar where it was")
            << std::vector<double>{1.00, 1.02, 1.04} << 1.06 << std::vector<ProgressLine>{{1.021, 1}, {1.041, 3}}
            << std::vector<double>{1} << 1 << true;
        // The first three lines arrive within 0.2 ms after the pause and are all held. Only the
        // line at 1.061 is timed, at 1.061 − 1.06 = 1 ms.
        QTest::newRow("ticks held by the pause come in a burst")
            << std::vector<double>{1.00, 1.02, 1.04, 1.06} << 1.08
            << std::vector<ProgressLine>{{1.050, 28}, {1.0501, 30}, {1.0502, 32}, {1.061, 34}} << std::vector<double>{1}
            << 3 << true;
        // With two ticks and three lines, the third line (the bar reaching 100) belongs to the
        // completion at 1.04. That leaves one held line and one lag: 1.021 − 1.02 = 1 ms.
        QTest::newRow("the completion fills the bar")
            << std::vector<double>{1.00, 1.02} << 1.04
            << std::vector<ProgressLine>{{1.001, 98}, {1.021, 99}, {1.041, 100}} << std::vector<double>{1} << 1 << true;
        // The bar is expected to stay consistent when a value runs past 100, and only one lag is
        // timed: 1 ms.
        QTest::newRow("values past the bar show nothing")
            << std::vector<double>{1.00, 1.02, 1.04} << 1.06
            << std::vector<ProgressLine>{{1.001, 98}, {1.021, 100}, {1.041, 102}} << std::vector<double>{1} << 1
            << true;
        // Once the bar has reached 100, the ticks at 1.04 and 1.06 are expected to have no line,
        // and the pairing is still consistent.
        QTest::newRow("ticks past the bar's end show no line")
            << std::vector<double>{1.00, 1.02, 1.04, 1.06} << 1.08
            << std::vector<ProgressLine>{{1.001, 99}, {1.021, 100}} << std::vector<double>{1} << 1 << true;
        // The bar steps by two per tick. So the 30 line at 1.045 pairs with the 1.02 tick (25 ms),
        // and the 32 line pairs with the 1.04 tick (1.0451 − 1.04 = 5.1 ms), even though both
        // lines come after the 1.04 tick.
        QTest::newRow("a late line is still its tick's")
            << std::vector<double>{1.00, 1.02, 1.04} << 1.06
            << std::vector<ProgressLine>{{1.001, 28}, {1.045, 30}, {1.0451, 32}} << std::vector<double>{25, 5.1} << 1
            << true;
        // The second line, at 1.010, comes before the 1.02 tick it would pair with. The pairing is
        // therefore inconsistent, with nothing held and nothing timed.
        QTest::newRow("a line before its tick")
            << std::vector<double>{1.00, 1.02} << 1.04 << std::vector<ProgressLine>{{1.001, 28}, {1.010, 30}}
            << std::vector<double>{} << 0 << false;
        // One tick and one completion leave room for two lines at most; three lines make the
        // pairing inconsistent.
        QTest::newRow("more lines than bytes")
            << std::vector<double>{1.00} << 1.02 << std::vector<ProgressLine>{{1.001, 28}, {1.021, 30}, {1.03, 100}}
            << std::vector<double>{} << 0 << false;
        // With no line at all, nothing is held and nothing is timed, and that still counts as
        // consistent.
        QTest::newRow("no line") << std::vector<double>{1.00} << 1.02 << std::vector<ProgressLine>{}
                                 << std::vector<double>{} << 0 << true;
    }
    void ticks_meet_their_progress_lines()
    {
        QFETCH(std::vector<double>, ticks);
        QFETCH(double, done);
        QFETCH(std::vector<ProgressLine>, lines);
        QFETCH(std::vector<double>, live_ms);
        QFETCH(int, held);
        QFETCH(bool, consistent);
        // The function under test gets the tick times, the completion time and the lines, and
        // returns the consistency flag, the held count and the lags.
        const TickPairing pairing = pair_ticks(ticks, done, lines);
        QCOMPARE(pairing.consistent, consistent);
        QCOMPARE(pairing.held, held);
        QCOMPARE(pairing.live_ms.size(), live_ms.size());
        // Lags are compared within 1e-6 ms, and a failure names the tick's index and the lag that
        // was actually computed.
        for (std::size_t i = 0; i < live_ms.size(); ++i)
            QVERIFY2(std::abs(pairing.live_ms[i] - live_ms[i]) < 1e-6,
                     qPrintable(QString("tick %1: %2 ms").arg(i).arg(pairing.live_ms[i])));
    }

    void a_burn_is_timed_from_its_request_to_the_last_host_byte_before_its_tick()
    {
        // Two burns reach a tick here, a KIRN one at 10 s and an OLVA one at 20 s. The identify
        // request at 9 s lies outside any burn. The chip_set event carries no direction and falls
        // inside the KIRN burn.
        const std::vector<Event> sim = {
            wire(9.0, "identify_request", true),
            wire(10.000, "burn_request", true, "kirn"),
            wire(10.001, "burn_ready", false, "kirn"),
            wire(10.002, "key", true, "kirn"),
            wire(10.003, "key", true, "kirn"),
            wire(10.004, "key", true, "kirn"),
            parsed(R"({"t":10.0045,"kind":"chip_set","chip":"olva"})"),
            wire(10.005, "keys_end", true, "kirn"),
            wire(10.020, "burn_tick", false, "kirn"),
            wire(10.040, "burn_done", false, "kirn"),
            wire(20.000, "burn_request", true, "olva"),
            wire(20.001, "burn_ready", false, "olva"),
            wire(20.002, "vector_follows", true, "olva"),
            wire(20.003, "vector_ready", false, "olva"),
            wire(20.004, "switch_setting", true, "olva"),
            wire(20.006, "switch_setting", true, "olva"),
            wire(20.030, "burn_tick", false, "olva"),
            // A request the programmer never started a burn for.
            wire(30.000, "burn_request", true, "kirn"),
            wire(30.001, "burn_ready", false, "kirn"),
        };
        // The burn requested at 30 s is answered but never ticks, so only two stretches are
        // expected.
        const std::vector<BurnStretch> burns = burn_stretches(sim);
        QCOMPARE(burns.size(), std::size_t(2));
        // The time one byte takes on the line: ten bit times at the line's baud rate, in
        // milliseconds.
        const double ms_a_byte = 10.0 / program_facts::line_baud_rate() * 1000;
        QVERIFY(burns[0].chip == program_facts::Chip::kirn);
        // The KIRN burn's first stretch keeps the chip it started with, even though the chip_set
        // event in the middle names OLVA.
        QCOMPARE(burns[0].bytes, 5); // the answer, three keys, the list's end
        // The host side runs from the request at 10.000 to the last host byte before the tick
        // (keys_end at 10.005): 5 ms.
        QVERIFY(std::abs(burns[0].host_ms - 5) < 1e-6);
        // Wire time is the byte count times the time of one byte, here 5 × ms_a_byte.
        QVERIFY(std::abs(burns[0].wire_ms - 5 * ms_a_byte) < 1e-9);
        QVERIFY(burns[1].chip == program_facts::Chip::olva);
        // The OLVA stretch counts burn_ready, vector_follows, vector_ready and the two switch
        // settings, which makes 5 bytes.
        QCOMPARE(burns[1].bytes, 5);
        // From the request at 20.000 to the last switch_setting at 20.006: 6 ms.
        QVERIFY(std::abs(burns[1].host_ms - 6) < 1e-6);
    }

    void only_whole_lines_are_read_each_once()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("events.json");
        QFile file(path);
        // The file is unbuffered, so each write reaches the file before the follower reads it.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // The file holds one whole event, a line that is not JSON, and an unfinished line with no
        // newline yet.
        file.write("{\"t\":1.5,\"kind\":\"serving\",\"port\":\"/dev/pts/3\"}\nnot json\n{\"t\":2.0,\"ki");
        EventFollower follower(path);
        // Only the whole, parseable line comes back. The "not json" line is dropped, and the
        // fragment waits for its newline.
        std::vector<Event> first = follower.next();
        QCOMPARE(first.size(), std::size_t(1));
        QCOMPARE(first[0].t, 1.5);
        QCOMPARE(first[0].kind, QString("serving"));
        QCOMPARE(first[0].text("port"), QString("/dev/pts/3"));
        // read_events reads the whole file afresh and agrees with the follower: one event.
        QCOMPARE(read_events(path).size(), std::size_t(1));
        // A second call with nothing new written returns nothing, so no line is read twice.
        QVERIFY(follower.next().empty());
        // Finishing the fragment turns it into the "quit" event. The next call returns it once,
        // and the call after that returns nothing.
        file.write("nd\":\"quit\"}\n");
        const std::vector<Event> second = follower.next();
        QCOMPARE(second.size(), std::size_t(1));
        QCOMPARE(second[0].kind, QString("quit"));
        QVERIFY(follower.next().empty());
        QCOMPARE(read_events(path).size(), std::size_t(2));
    }

    void a_wait_wakes_when_its_file_is_written()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("ui.trace");
        // The watched file does not exist yet; it is created later by the writer thread.
        FileChanges changes(path);
        QElapsedTimer timer;
        timer.start();
        changes.wait(std::chrono::milliseconds(100)); // nothing written: the bound
        // The 100 ms bound allows 10 ms of timer slack below it.
        QVERIFY(timer.elapsed() >= 90);

        // Another file in the folder does not wake it; its own file, made later, does.
        std::thread writer([&] {
            // A write that fails shows as the wait running to its bound.
            QFile other(dir.filePath("other.trace"));
            if (other.open(QIODevice::WriteOnly))
                other.write("x");
            other.close();
            // The pause between writing the other file and writing the watched one is what the
            // lower bound below measures. Had the other file woken the wait, it would have ended
            // well under 150 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("{}\n");
        });
        timer.restart();
        // The bound is 10 s, and the wait is expected to end as the writer creates the watched
        // file.
        changes.wait(std::chrono::milliseconds(10000));
        const qint64 waited = timer.elapsed();
        // The join comes before the check. A failed QVERIFY2 returns early, and destroying a
        // thread that is still joinable calls std::terminate.
        writer.join();
        // At least 150 ms shows that the other file did not end the wait. Less than 5 s shows that
        // the watched file did, long before the bound.
        QVERIFY2(waited >= 150 && waited < 5000, qPrintable(QString::number(waited)));
    }
};

// The test runs under a non-GUI application. The moc include supplies the Q_OBJECT code for a
// class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestBenchFigures)
#include "test_bench_figures.moc"
