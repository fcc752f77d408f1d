// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware_protocol.h"
#include "virtual_programmer.h"

#include "host_port.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <sys/stat.h>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Copies the recorded byte vector into a QByteArray, so QCOMPARE can set it against test data and
// print both on a mismatch; the size is narrowed to int.
QByteArray as_qbytes(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Builds the same 370 bytes of 0 and 1 on every call, so a vector sent in one place can be
// compared with what the device stored. For example, i=0 gives 0 % 3 == 0 and so 1, i=1 gives 5 %
// 3 == 2 and so 0, and i=7 gives (35 + 1) % 3 == 0 and so 1.
QByteArray switch_vector()
{
    QByteArray vector;
    for (int i = 0; i < 370; ++i)
        vector.append(char((i * 5 + i / 7) % 3 == 0 ? 1 : 0));
    return vector;
}

// Uses lstat rather than QFile::exists, which follows links. A link whose terminal has already
// gone still counts as present here, so a leftover link cannot hide.
bool exists_as_link(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What the wire observer saw, collected from the serving thread.
class WireLog {
public:
    // The callback keeps a raw pointer to this log and runs on the serving thread, so the log must
    // outlive every call to it, and each append takes the lock.
    sim::WireObserver observer()
    {
        return [this](const sim::WireEvent& event) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        };
    }
    // Returns a copy taken under the lock, so callers can walk it while the serving thread keeps
    // appending.
    std::vector<sim::WireEvent> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    // "> 0xA9 identification request | identify_request", "< 0x55 KIRN chip
    // present | chip_present kirn", "> 0x07 KIRN key 1 | key kirn 1": the name
    // for people, then the kind, chip and number for programs.
    QStringList lines() const
    {
        // events() is called once, so all lines come from one consistent snapshot.
        QStringList lines;
        for (const auto& e : events()) {
            QString line =
                QString::asprintf("%c 0x%02X %s | %s", e.direction == sim::WireDirection::host_to_sim ? '>' : '<',
                                  e.value, e.meaning.name.c_str(), sim::byte_kind_name(e.meaning.kind));
            // The chip word is added only when the byte belongs to a chip, as in "chip_present
            // kirn".
            if (e.meaning.chip != sim::ChipKind::none)
                line += e.meaning.chip == sim::ChipKind::olva ? " olva" : " kirn";
            // An index of -1 means the byte has no position. A key or switch gets its number, as
            // in "key kirn 1".
            if (e.meaning.index >= 0)
                line += ' ' + QString::number(e.meaning.index);
            lines << line;
        }
        return lines;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<sim::WireEvent> events_;
};

// Builds an expected host-to-device line in the format of WireLog::lines. The caller writes any
// chip and index into the kind, for example "key kirn 1".
QString incoming(std::uint8_t value, const QString& name, const QString& kind)
{
    return QString::asprintf("> 0x%02X ", value) + name + " | " + kind;
}

// Same as incoming, for a byte the device sends, marked with '<'.
QString outgoing(std::uint8_t value, const QString& name, const QString& kind)
{
    return QString::asprintf("< 0x%02X ", value) + name + " | " + kind;
}

} // namespace

// Each slot ending in _data fills the rows that the slot of the same name without _data reads back
// with QFETCH.
class TestSimFaults : public QObject {
    Q_OBJECT

private slots:
    void unplug_and_plug_keep_the_link_names_and_the_state();
    void unplug_forgets_the_exchange_in_progress();
    void unplug_after_cuts_at_the_byte_data();
    void unplug_after_cuts_at_the_byte();
    void a_late_command_is_answered_late_data();
    void a_late_command_is_answered_late();
    void the_observer_names_each_byte_in_its_exchange();
    void each_command_has_its_kind_data();
    void each_command_has_its_kind();
    void the_observer_sees_a_sent_byte_when_it_is_written();
    void the_observer_may_unplug_the_port();
};

void TestSimFaults::unplug_and_plug_keep_the_link_names_and_the_state()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two names are linked in the temporary folder, so the test can check that unplug and plug
    // handle every link and not just one.
    const std::string link = QDir(dir.path()).filePath("ttyVostrelSim0").toStdString();
    const std::string second = QDir(dir.path()).filePath("ttyVostrelSim1").toStdString();
    // Set as the version report below. The answer to 'q' is then read as 'V' followed by these
    // seven bytes, eight in all.
    QByteArray report("\x04\x05\x02\x03\x07\x08\x2A", 7);

    QByteArray received_before;
    std::string first_terminal;
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        programmer.set_version_report(Bytes(report.begin(), report.end()), {'V'});
        QVERIFY(programmer.link_as(link));
        QVERIFY(programmer.link_as(second));
        // Kept to show that unplugging does not change the reported terminal path.
        first_terminal = programmer.port_path();

        HostPort host(link);
        // 'e' is the RAM load request answered by 'y', and 's' is answered by 'v' before the 370
        // switch bytes; 'p' then sets PRIN.
        QVERIFY(host.write("e"));
        QCOMPARE(host.read(1), QByteArray("y"));
        QVERIFY(host.write("s"));
        QCOMPARE(host.read(1), QByteArray("v"));
        QVERIFY(host.write(switch_vector() + "p"));
        // One byte each for 'e', 's' and 'p' plus 370 vector bytes: 373 bytes must be recorded
        // before the state is captured.
        QVERIFY(programmer.wait_for_received(2 + 370 + 1, 2000ms));
        received_before = as_qbytes(programmer.received_bytes());

        // After the unplug, the host side sees a hang-up with nothing left unread, both links are
        // gone, and the terminal path still reads as before.
        programmer.unplug();
        QVERIFY(!programmer.plugged());
        QByteArray left_over;
        QVERIFY2(host.hung_up(left_over), "every host descriptor is hung up");
        QCOMPARE(left_over, QByteArray());
        QVERIFY(!exists_as_link(link));
        QVERIFY(!exists_as_link(second));
        QCOMPARE(programmer.port_path(), first_terminal);
        // Nothing can be reached or named while the cable is out.
        QVERIFY(!programmer.link_as(QDir(dir.path()).filePath("ttyOther").toStdString()));
        // A byte injected while unplugged and a second unplug must both leave no trace: the new
        // line below is expected to be empty.
        programmer.inject({'x'});
        programmer.unplug();

        // Plugging in again must recreate both links, pointing at the new terminal, and a second
        // plug must succeed without change.
        QVERIFY(programmer.plug());
        QVERIFY(programmer.plugged());
        QVERIFY(programmer.plug()); // once more changes nothing
        const std::string terminal = programmer.port_path();
        QVERIFY(QFile::exists(QString::fromStdString(terminal)));
        QCOMPARE(QFile::symLinkTarget(QString::fromStdString(link)), QString::fromStdString(terminal));
        QCOMPARE(QFile::symLinkTarget(QString::fromStdString(second)), QString::fromStdString(terminal));

        HostPort again(link);
        QVERIFY(again.is_open());
        QCOMPARE(again.read_quiet(), QByteArray()); // nothing of the old line is left
        // An OLVA chip answers the identification request with '1'; a KIRN chip answers 'U'.
        QVERIFY(again.write("\xA9"));
        QCOMPARE(again.read(1), QByteArray("1"));
        QVERIFY(again.write("q"));
        QCOMPARE(again.read(8), "V" + report);
        // The RAM vector, the PRIN level and the received-byte log survive the cable being out,
        // and the log simply continues with the new bytes.
        QCOMPARE(as_qbytes(programmer.last_ram_vector()), switch_vector());
        QCOMPARE(programmer.prin_level(), std::uint8_t('p'));
        QCOMPARE(as_qbytes(programmer.received_bytes()), received_before + "\xA9q");
    }
    // The device's end takes its links with it, from the new terminal too.
    QVERIFY(!exists_as_link(link));
    // Both names must be gone, including the one made by plug for the new terminal.
    QVERIFY(!exists_as_link(second));
}

void TestSimFaults::unplug_forgets_the_exchange_in_progress()
{
    sim::VirtualProgrammer programmer;
    // 50 ticks of 20 ms keep a burn running for about a second, long enough for it still to be
    // burning when the unplug comes.
    programmer.set_burn_ticks(50, 20ms);
    {
        HostPort host(programmer.port_path());
        // A KIRN burn that is burning, and a key list that is half sent.
        QVERIFY(host.write(QByteArray("l\x01q", 3)));
        QCOMPARE(host.read(1), QByteArray("o"));
        QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 1000);
    }
    programmer.unplug();
    // The unplug stops a running burn at once.
    QVERIFY(!programmer.burning());
    QVERIFY(programmer.plug());
    {
        HostPort host(programmer.port_path());
        // This time the key list has no closing 'q', so it is still open when the unplug comes.
        QVERIFY(host.write(QByteArray("l\x02\x03", 3)));
        QCOMPARE(host.read(1), QByteArray("o"));
        // 6 is the three bytes of the first session plus the three of this one: the received count
        // carries across an unplug.
        QVERIFY(programmer.wait_for_received(6, 2000ms));
    }
    programmer.unplug();
    QVERIFY(programmer.plug());

    // Idle again: the identification request is answered, not taken for a key.
    HostPort host(programmer.port_path());
    // A programmer whose chip is never set answers 'U' here.
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
    QCOMPARE(host.read_quiet(), QByteArray()); // no tick of the old burn
    // Only the first burn, whose list was closed, left its keys; the open list of 0x02 and 0x03
    // was dropped by the unplug.
    QCOMPARE(as_qbytes(programmer.last_burnt_keys()), QByteArray("\x01"));
}

void TestSimFaults::unplug_after_cuts_at_the_byte_data()
{
    QTest::addColumn<int>("chip");
    QTest::addColumn<QByteArray>("prelude"); // one command at a time, each answered by one byte
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("payload"); // sent at once after unplug_after(cut)
    QTest::addColumn<int>("cut");

    // Ten keys, one of them 0x00, so a zero byte is counted like any other.
    const QByteArray keys("\x05\x11\x3F\x00\x07\x21\x02\x30\x09\x0C", 10);
    // After 'l' is answered 'o', the cut of 3 falls inside the key list, well before 'q', so no
    // burn may start.
    QTest::newRow("after 3 of 10 KIRN keys")
        << int(sim::ChipKind::kirn) << QByteArray("l") << QByteArray("o") << keys + "q" << 3;
    // 'z' is answered 'k' and 's' is answered 'v'; the cut at 185 falls in the middle of the 370
    // switch bytes.
    QTest::newRow("in the middle of the switch vector")
        << int(sim::ChipKind::olva) << QByteArray("zs") << QByteArray("kv") << switch_vector() << 185;
    // The cut at 1 records 'q' and unplugs before it is answered, so the following 0xA9 is never
    // taken.
    QTest::newRow("right after the version request")
        << int(sim::ChipKind::kirn) << QByteArray() << QByteArray() << QByteArray("q\xA9", 2) << 1;
    // The cut at 1 stops after 'a', before the two STK500 bytes reach the device.
    QTest::newRow("right after the firmware update request")
        << int(sim::ChipKind::kirn) << QByteArray() << QByteArray() << QByteArray("a\x30\x20", 3) << 1;
}

void TestSimFaults::unplug_after_cuts_at_the_byte()
{
    QFETCH(int, chip);
    QFETCH(QByteArray, prelude);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, payload);
    QFETCH(int, cut);

    sim::VirtualProgrammer programmer;
    programmer.set_chip(sim::ChipKind(chip));
    HostPort host(programmer.port_path());
    // One byte at a time, and each answer is read before the next byte, so the device is in a
    // known state when the cut is set.
    for (int i = 0; i < prelude.size(); ++i) {
        QVERIFY(host.write(prelude.mid(i, 1)));
        QCOMPARE(host.read(1), answers.mid(i, 1));
    }

    // The count starts now: the prelude bytes are not part of it, as the comparison with prelude
    // plus the first cut bytes of the payload shows.
    programmer.unplug_after(std::size_t(cut));
    QVERIFY(host.write(payload));
    // The unplug happens on the serving thread, so the test polls until it is seen.
    QTRY_VERIFY_WITH_TIMEOUT(!programmer.plugged(), 2000);
    QByteArray left_over;
    QVERIFY(host.hung_up(left_over));
    QCOMPARE(left_over, QByteArray()); // the last byte is not answered
    // Recorded up to the byte completing the count, and not one byte more.
    QCOMPARE(as_qbytes(programmer.received_bytes()), prelude + payload.left(cut));
    // Every row cuts before a list or vector is complete, so nothing may have been burnt.
    QVERIFY(programmer.last_burnt_keys().empty());
    QVERIFY(programmer.last_burnt_vector().empty());
    QVERIFY(!programmer.burning());

    // The cut was one: the device comes back idle and stays.
    QVERIFY(programmer.plug());
    // Two identification requests, both answered and the device still plugged afterward: the byte
    // count does not arm itself again.
    HostPort again(programmer.port_path());
    QVERIFY(again.write(QByteArray("\xA9\xA9", 2)));
    QCOMPARE(again.read(2), QByteArray(2, chip == int(sim::ChipKind::olva) ? '1' : 'U'));
    QVERIFY(programmer.plugged());
}

void TestSimFaults::a_late_command_is_answered_late_data()
{
    QTest::addColumn<int>("everything_late_ms");
    QTest::addColumn<int>("late_command");
    QTest::addColumn<int>("late_ms");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("answer_size");
    QTest::addColumn<int>("least_ms");
    QTest::addColumn<int>("most_ms");

    // A 'q' delayed by 400 ms must bring its seven-byte report no sooner than 400 ms and within
    // 800 ms.
    QTest::newRow("the late command") << 0 << int('q') << 400 << QByteArray("q") << 7 << 400 << 800;
    // The delay set for 'q' must not slow 0xA9.
    QTest::newRow("another command on time") << 0 << int('q') << 400 << QByteArray("\xA9") << 1 << 0 << 200;
    // The per-command 400 ms, not the general 100 ms, governs 0xA9 here.
    QTest::newRow("late instead of the slow device") << 100 << 0xA9 << 400 << QByteArray("\xA9") << 1 << 400 << 800;
    // With no delay of its own, 'q' gets the general 100 ms.
    QTest::newRow("the slow device for the others") << 100 << 0xA9 << 400 << QByteArray("q") << 7 << 100 << 350;
    // Setting the delay of a command to 0 removes it.
    QTest::newRow("0 removes it") << 0 << int('q') << 0 << QByteArray("q") << 7 << 0 << 200;
}

void TestSimFaults::a_late_command_is_answered_late()
{
    QFETCH(int, everything_late_ms);
    QFETCH(int, late_command);
    QFETCH(int, late_ms);
    QFETCH(QByteArray, request);
    QFETCH(int, answer_size);
    QFETCH(int, least_ms);
    QFETCH(int, most_ms);

    sim::VirtualProgrammer programmer;
    programmer.set_reply_delay(std::chrono::milliseconds(everything_late_ms));
    // Set twice on purpose: the second call must replace the 900 ms, or the first row would go
    // over 800 ms.
    programmer.set_reply_delay_for(std::uint8_t(late_command), 900ms);
    programmer.set_reply_delay_for(std::uint8_t(late_command), std::chrono::milliseconds(late_ms));
    HostPort host(programmer.port_path());

    const auto sent_at = Clock::now();
    QVERIFY(host.write(request));
    // The 5000 ms read timeout lies far above every window, so a slow answer is measured rather
    // than cut short.
    const QByteArray answer = host.read(answer_size, 5000ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at);
    QCOMPARE(answer.size(), answer_size);
    // Both bounds are inclusive; on failure, the measured milliseconds are printed.
    QVERIFY2(took.count() >= least_ms && took.count() <= most_ms, qPrintable(QString::number(took.count()) + " ms"));
}

void TestSimFaults::the_observer_names_each_byte_in_its_exchange()
{
    sim::VirtualProgrammer programmer;
    // Two ticks of 10 ms, so each burn below ends after two ticks and a done byte.
    programmer.set_burn_ticks(2, 10ms);
    WireLog log;
    programmer.set_wire_observer(log.observer());
    HostPort host(programmer.port_path());
    QStringList expected;
    // Writes the bytes, reads the expected number of answer bytes, then waits until the device has
    // recorded every written byte. Returns false as soon as one step fails.
    const auto exchange = [&](const QByteArray& bytes, int answer_size) {
        const auto before = programmer.received().size();
        if (!host.write(bytes))
            return false;
        return host.read(answer_size).size() == answer_size &&
               programmer.wait_for_received(before + std::size_t(bytes.size()), 2000ms);
    };

    // "q" asks for the version when idle and ends the key list after the keys;
    // "p" from the host sets PRIN, from the device it is an OLVA burn tick.
    QVERIFY(exchange("\xA9", 1));
    expected << incoming(0xA9, "identification request", "identify_request")
             << outgoing('U', "KIRN chip present", "chip_present kirn");
    // The version report is seven bytes, each logged with its own position.
    QVERIFY(exchange("q", 7));
    expected << incoming('q', "version request", "version_request");
    expected << outgoing(2, "version report: board version", "version_report 1")
             << outgoing(3, "version report: board modification", "version_report 2")
             << outgoing(2, "version report: hardware version", "version_report 3")
             << outgoing(3, "version report: hardware modification", "version_report 4")
             << outgoing(2, "version report: software version", "version_report 5")
             << outgoing(3, "version report: software modification", "version_report 6")
             << outgoing(5, "version report: hardware serial number", "version_report 7");
    // PRIN gets no answer, so nothing is read.
    QVERIFY(exchange("p", 0));
    // The byte is logged as an OLVA PRIN request even though the chip is still KIRN.
    expected << incoming('p', "PRIN 3.5 V (SOFT)", "prin_soft_request olva");
    QVERIFY(exchange("l", 1));
    expected << incoming('l', "KIRN burn request", "burn_request kirn")
             << outgoing('o', "ready for the KIRN keys", "burn_ready kirn");
    // Three keys and the closing 'q'; the answer is two ticks and a done byte, three in all.
    QVERIFY(exchange(QByteArray("\x07\x00\x3Fq", 4), 3));
    expected << incoming(0x07, "KIRN key 1", "key kirn 1") << incoming(0x00, "KIRN key 2", "key kirn 2")
             << incoming(0x3F, "KIRN key 3", "key kirn 3") << incoming('q', "end of the KIRN key list", "keys_end kirn")
             << outgoing('g', "KIRN burn tick", "burn_tick kirn") << outgoing('g', "KIRN burn tick", "burn_tick kirn")
             << outgoing('u', "KIRN burn done", "burn_done kirn");

    // The chip is changed in the middle of the session, so from here on the answers and meanings
    // are OLVA ones.
    programmer.set_chip(sim::ChipKind::olva);
    QVERIFY(exchange("z", 1));
    expected << incoming('z', "OLVA burn request", "burn_request olva")
             << outgoing('k', "ready for the OLVA burn", "burn_ready olva");
    QVERIFY(exchange("s", 1));
    expected << incoming('s', "switch vector follows", "vector_follows olva")
             << outgoing('v', "ready for the switch vector", "vector_ready olva");
    const QByteArray vector = switch_vector();
    // The vector has no closing byte: the burn starts after the 370th switch, and its answer is
    // two ticks and a done byte.
    QVERIFY(exchange(vector, 3));
    // The vector goes out with switch 369 first.
    for (int i = 0; i < vector.size(); ++i)
        expected << incoming(std::uint8_t(vector[i]), QString("switch %1").arg(369 - i),
                             QString("switch_setting olva %1").arg(369 - i));
    expected << outgoing('p', "OLVA burn tick", "burn_tick olva") << outgoing('p', "OLVA burn tick", "burn_tick olva")
             << outgoing('q', "OLVA burn done", "burn_done olva");
    QVERIFY(exchange("a", 1));
    expected << incoming('a', "firmware update request", "update_request")
             << outgoing('a', "ready for the firmware update", "update_ready");
    // After the update request is accepted, bytes are passed as STK500 traffic in both directions.
    QVERIFY(exchange(QByteArray("\x30\x20", 2), 2));
    expected << incoming(0x30, "STK500", "stk500") << incoming(0x20, "STK500", "stk500")
             << outgoing(0x14, "STK500", "stk500") << outgoing(0x10, "STK500", "stk500");

    // Events arrive from the serving thread, so the test waits until they have all come in before
    // comparing the lines.
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), std::size_t(expected.size()), 2000);
    QCOMPARE(log.lines(), expected);
    const auto events = log.events();
    // Timestamps never go backward along the log.
    for (std::size_t i = 1; i < events.size(); ++i)
        QVERIFY(events[i].at >= events[i - 1].at);

    // Without an observer nothing more is collected.
    programmer.set_wire_observer(nullptr);
    // A fresh connection shows that the chip is still OLVA ('1') and that nothing more is logged.
    host.close();
    HostPort fresh(programmer.port_path());
    QVERIFY(fresh.write("\xA9"));
    QCOMPARE(fresh.read(1), QByteArray("1"));
    QCOMPARE(log.size(), events.size());
}

void TestSimFaults::the_observer_sees_a_sent_byte_when_it_is_written()
{
    sim::VirtualProgrammer programmer;
    // The reply to 0xA9 is held for 300 ms, so "sent" and "decided" come apart in time.
    programmer.set_reply_delay_for(0xA9, 300ms);
    WireLog log;
    programmer.set_wire_observer(log.observer());
    HostPort host(programmer.port_path());

    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
    // Taken right after the host has the answer, as an upper bound for the outgoing event's time.
    const auto read_at = Clock::now();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), std::size_t(2), 2000);
    const auto events = log.events();
    QCOMPARE(events[0].direction, sim::WireDirection::host_to_sim);
    QCOMPARE(events[1].direction, sim::WireDirection::sim_to_host);
    // The outgoing byte is stamped when it is written after the delay, not when the request came
    // in.
    QVERIFY(events[1].at - events[0].at >= 300ms);
    QVERIFY(events[1].at <= read_at);
}

void TestSimFaults::each_command_has_its_kind_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("chip");
    const int none = int(sim::ChipKind::none);
    const int olva = int(sim::ChipKind::olva);
    const int kirn = int(sim::ChipKind::kirn);
    // 0xA8 and 0xA7 are identification requests that also carry a chip.
    QTest::newRow("identify") << 0xA9 << "identify_request" << none;
    QTest::newRow("identify, OLVA forced") << 0xA8 << "identify_request" << olva;
    QTest::newRow("identify, KIRN forced") << 0xA7 << "identify_request" << kirn;
    QTest::newRow("version") << int('q') << "version_request" << none;
    QTest::newRow("RAM load") << int('e') << "ram_load_request" << olva;
    QTest::newRow("OLVA burn") << int('z') << "burn_request" << olva;
    QTest::newRow("KIRN burn") << int('l') << "burn_request" << kirn;
    QTest::newRow("PRIN soft") << int('p') << "prin_soft_request" << olva;
    QTest::newRow("PRIN hard") << int('r') << "prin_hard_request" << olva;
    QTest::newRow("firmware update") << int('a') << "update_request" << none;
    // Any byte with no command of its own is an unknown command, not an error.
    QTest::newRow("anything else") << 0x00 << "unknown_command" << none;
}

void TestSimFaults::each_command_has_its_kind()
{
    QFETCH(int, byte);
    QFETCH(QString, kind);
    QFETCH(int, chip);
    // A default-built protocol is idle, so every byte is read as a command, with index -1 and a
    // name.
    const sim::FirmwareProtocol idle;
    const sim::ByteMeaning meaning = idle.meaning_of_incoming(std::uint8_t(byte));
    QCOMPARE(QString(sim::byte_kind_name(meaning.kind)), kind);
    QCOMPARE(int(meaning.chip), chip);
    QCOMPARE(meaning.index, -1);
    QVERIFY(!meaning.name.empty());
}

// The observer runs on the serving thread and unplugs from inside the callback; the test shows
// this completes and that the port can be plugged in again.
void TestSimFaults::the_observer_may_unplug_the_port()
{
    sim::VirtualProgrammer programmer;
    programmer.set_wire_observer([&programmer](const sim::WireEvent& event) {
        // Triggers on the 'q' byte, after the identification exchange has gone through.
        if (event.meaning.kind == sim::ByteKind::version_request)
            programmer.unplug();
    });
    HostPort host(programmer.port_path());
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
    QVERIFY(host.write("q"));
    QTRY_VERIFY_WITH_TIMEOUT(!programmer.plugged(), 2000);
    QByteArray left_over;
    // The left-over bytes are not compared, so it does not matter whether part of the version
    // report went out before the cut.
    QVERIFY(host.hung_up(left_over));
    QVERIFY(programmer.plug());
    // Cleared, so that no later 'q' unplugs the device through the captured reference.
    programmer.set_wire_observer(nullptr);
}

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSimFaults)
#include "test_sim_faults.moc"
