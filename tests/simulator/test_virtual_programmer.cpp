// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtual_programmer.h"

#include "firmware_files.h"
#include "host_port.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Long enough for a reply that is coming to arrive, short enough to keep the suite quick.
constexpr auto quiet_window = 120ms;
// Upper bound for every wait_for_received call that expects the bytes to arrive; the single call
// that expects nothing (in every_byte_is_recorded_with_its_time) uses 30ms instead.
constexpr auto reply_timeout = 2000ms;

// Copies the programmer's byte vectors into a QByteArray, so QCOMPARE can check them against
// QByteArray expectations and print both sides when they differ.
QByteArray as_qbytes(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Reverse of as_qbytes, used to pass test-table QByteArrays to set_version_report.
Bytes as_bytes(const QByteArray& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

// Builds a deterministic 370-byte pattern of 0s and 1s, used as the switch vector. For example,
// i=0 gives (0+0)%3 == 0, so 1; i=1 gives 7%3 == 1, so 0; i=5 gives (35+1)%3 == 0, so 1. The
// pattern starts 1,0,0,1,0,1. Its length is why the tests count 2 + 370 received bytes.
QByteArray switch_vector()
{
    QByteArray vector;
    for (int i = 0; i < 370; ++i)
        vector.append(char((i * 7 + i / 5) % 3 == 0 ? 1 : 0));
    return vector;
}

// Returns user plus system CPU time in milliseconds for the whole test process, so the
// programmer's serving work counts too. If getrusage fails, usage stays zeroed and the result is
// 0.
double process_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Outcome of run_avrdude. The defaults, not finished and exit code -1 with no errors text, are
// what every early setup failure returns.
struct AvrdudeRun {
    bool finished = false;
    int exit_code = -1;
    QString errors;
};

} // namespace

// Qt Test suite. Each private slot is a test case, and each *_data slot feeds rows to the test of
// the same name. The tests drive a sim::VirtualProgrammer through a HostPort opened on its
// port_path.
class TestVirtualProgrammer : public QObject {
    Q_OBJECT

private slots:
    void identification_data();
    void identification();
    void version_report_data();
    void version_report();
    void serial_number_data();
    void serial_number();
    void ram_load_records_the_vector();
    void burn_data();
    void burn();
    void prin_levels_are_set_without_answer();
    void every_byte_is_recorded_with_its_time();
    void silent_device_answers_nothing_but_still_burns();
    void withheld_reply_keeps_the_state_change();
    void noise_goes_out_before_the_reply();
    void injected_bytes_reach_the_host_unasked();
    void vanish_fails_the_host_and_removes_the_link();
    void host_can_close_and_reopen_between_exchanges();
    void link_names_the_port();
    void bootloader_frames_and_return_to_firmware();
    void avrdude_programs_the_flash();
    void avrdude_fails_on_a_bad_hex_file();
    void avrdude_fails_verification_on_corrupt_writes();

private:
    // Prepares a temporary hex file and config, switches the firmware to its bootloader, then runs
    // the avrdude executable against the programmer's port.
    AvrdudeRun run_avrdude(sim::VirtualProgrammer& programmer, const QByteArray& hex_file);
};

// Builds nine rows, one for each of three chips and three request bytes. Each chip gives the same
// one-byte answer to all three requests. The none chip expects an empty answer, meaning no reply
// at all.
void TestVirtualProgrammer::identification_data()
{
    // The chip is stored as an int column and cast back to sim::ChipKind in the test.
    QTest::addColumn<int>("chip");
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("expected");
    const struct {
        const char* name;
        sim::ChipKind chip;
        QByteArray answer;
    } chips[] = {
        {"olva", sim::ChipKind::olva, "1"}, {"kirn", sim::ChipKind::kirn, "U"}, {"none", sim::ChipKind::none, ""}};
    for (const auto& chip : chips)
        for (int request : {0xA9, 0xA8, 0xA7})
            QTest::addRow("%s 0x%X", chip.name, request) << int(chip.chip) << request << chip.answer;
}

void TestVirtualProgrammer::identification()
{
    QFETCH(int, chip);
    QFETCH(int, request);
    QFETCH(QByteArray, expected);

    sim::VirtualProgrammer programmer;
    programmer.set_chip(sim::ChipKind(chip));
    HostPort host(programmer.port_path());
    QVERIFY(host.is_open());

    QVERIFY(host.write(QByteArray(1, char(request))));
    // Waiting until the programmer has counted the byte ensures the no-reply case is not judged
    // before the request even arrived.
    QVERIFY(programmer.wait_for_received(1, reply_timeout));
    // An empty expectation means silence: read_quiet must return nothing.
    if (expected.isEmpty())
        QCOMPARE(host.read_quiet(), QByteArray());
    else
        QCOMPARE(host.read(expected.size()), expected);
}

// The default row leaves report empty, so set_version_report is never called. It expects the
// built-in seven-byte report with no prefix.
void TestVirtualProgrammer::version_report_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray standard("\x02\x03\x02\x03\x02\x03\x05", 7);
    QTest::newRow("default") << QByteArray() << QByteArray() << standard;
    QTest::newRow("V prefix") << standard << QByteArray("V") << QByteArray("V") + standard;
    // A two-byte zero prefix shows that the prefix is sent raw, zeros included, ahead of the
    // report: 2 + 7 = 9 bytes.
    QTest::newRow("zero prefix, other report")
        << QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7) << QByteArray("\x00\x00", 2)
        << QByteArray("\x00\x00\x01\x02\x03\x04\x05\x06\x07", 9);
}

void TestVirtualProgrammer::version_report()
{
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, expected);

    sim::VirtualProgrammer programmer;
    // An empty report keeps the programmer's default report and prefix.
    if (!report.isEmpty())
        programmer.set_version_report(as_bytes(report), as_bytes(prefix));
    HostPort host(programmer.port_path());

    // After the exact expected bytes, read_quiet confirms nothing extra follows the 'q' reply.
    QVERIFY(host.write("q"));
    QCOMPARE(host.read(expected.size()), expected);
    QCOMPARE(host.read_quiet(), QByteArray());
}

// The set column is set_serial_number's expected result. The serial replaces the seventh report
// byte: 42 becomes 0x2A at the end of the default report, and 255 becomes 0xFF at index 6 of an
// eight-byte report, with the eighth byte kept. A two-byte report has no seventh byte, so the call
// returns false and the report is unchanged.
void TestVirtualProgrammer::serial_number_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<int>("serial");
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("default report") << QByteArray() << 42 << true << QByteArray("\x02\x03\x02\x03\x02\x03\x2A", 7);
    QTest::newRow("0, none") << QByteArray() << 0 << true << QByteArray("\x02\x03\x02\x03\x02\x03\x00", 7);
    QTest::newRow("the seventh of eight") << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8) << 255 << true
                                          << QByteArray("\x01\x02\x03\x04\x05\x06\xFF\x08", 8);
    QTest::newRow("a short report is kept") << QByteArray("\x02\x03", 2) << 9 << false << QByteArray("\x02\x03", 2);
}

void TestVirtualProgrammer::serial_number()
{
    QFETCH(QByteArray, report);
    QFETCH(int, serial);
    QFETCH(bool, set);
    QFETCH(QByteArray, expected);

    sim::VirtualProgrammer programmer;
    if (!report.isEmpty())
        programmer.set_version_report(as_bytes(report), {'V'});
    // The serial is set before the host opens the port, and the reply to 'q' reflects it.
    QCOMPARE(programmer.set_serial_number(std::uint8_t(serial)), set);
    HostPort host(programmer.port_path());

    QVERIFY(host.write("q"));
    const QByteArray prefix = report.isEmpty() ? QByteArray() : QByteArray("V");
    QCOMPARE(host.read(prefix.size() + expected.size()), prefix + expected);
    QCOMPARE(host.read_quiet(), QByteArray());
}

// Drives the sequence e→y, s→v, then the 370-byte vector. The vector itself gets no reply. It is
// stored as the RAM vector, nothing is burnt, and the device is left idle.
void TestVirtualProgrammer::ram_load_records_the_vector()
{
    sim::VirtualProgrammer programmer;
    HostPort host(programmer.port_path());
    const QByteArray vector = switch_vector();

    QVERIFY(host.write("e"));
    QCOMPARE(host.read(1), QByteArray("y"));
    QVERIFY(host.write("s"));
    QCOMPARE(host.read(1), QByteArray("v"));
    QVERIFY(host.write(vector));
    // 2 + 370 counts the 'e' and 's' requests plus every vector byte.
    QVERIFY(programmer.wait_for_received(2 + 370, reply_timeout));
    QCOMPARE(host.read_quiet(), QByteArray());
    QCOMPARE(as_qbytes(programmer.last_ram_vector()), vector);
    QVERIFY(programmer.last_burnt_vector().empty());
    QVERIFY(!programmer.burning());

    // Back to idle: the next identification is answered.
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
}

// The olva row starts with z→k, then s→v, sends the vector, and expects ticks 'p' ended by 'q'.
// The kirn row starts with l→o and sends key bytes ended by 'q'. Its recorded keys exclude that
// trailing 'q'.
void TestVirtualProgrammer::burn_data()
{
    QTest::addColumn<int>("chip");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("ready");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<char>("tick");
    QTest::addColumn<char>("done");

    const QByteArray vector = switch_vector();
    QTest::newRow("olva") << int(sim::ChipKind::olva) << QByteArray("z") << QByteArray("k") << vector << vector << 'p'
                          << 'q';
    const QByteArray keys("\x00\x3F\x12\x07\x21", 5);
    QTest::newRow("kirn") << int(sim::ChipKind::kirn) << QByteArray("l") << QByteArray("o") << keys + "q" << keys << 'g'
                          << 'u';
}

void TestVirtualProgrammer::burn()
{
    QFETCH(int, chip);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, ready);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, recorded);
    QFETCH(char, tick);
    QFETCH(char, done);

    // Three ticks 50ms apart keep the burn short but long enough to measure the spacing.
    constexpr int ticks = 3;
    constexpr auto interval = 50ms;
    sim::VirtualProgrammer programmer;
    programmer.set_chip(sim::ChipKind(chip));
    programmer.set_burn_ticks(ticks, interval);
    HostPort host(programmer.port_path());

    QVERIFY(host.write(start));
    QCOMPARE(host.read(1), ready);
    const bool olva = chip == int(sim::ChipKind::olva);
    if (olva) {
        QVERIFY(host.write("s"));
        QCOMPARE(host.read(1), QByteArray("v"));
    }
    QVERIFY(host.write(payload));
    // QTRY_VERIFY_WITH_TIMEOUT polls for up to 1000ms until the burn has started.
    QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 1000);

    // The host keeps asking who is there; a burning device does not look.
    QVERIFY(host.write("\xA9"));
    // Every byte written so far: for olva 1 + 1 + 370 + 1 = 373, for kirn 1 + 0 + 6 + 1 = 8.
    const std::size_t sent = std::size_t(start.size() + (olva ? 1 : 0) + payload.size() + 1);
    QVERIFY(programmer.wait_for_received(sent, reply_timeout));

    QByteArray progress;
    // Reads exactly ticks + 1 bytes with their arrival times. Any answer to the 0xA9 sent during
    // the burn would spoil the tick/done sequence.
    const auto times = host.read_timed(ticks + 1, progress);
    QCOMPARE(progress, QByteArray(ticks, tick) + done);
    for (std::size_t i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= interval * 6 / 10, "ticks come one interval apart");
    QVERIFY(!programmer.burning());
    QCOMPARE(host.read_quiet(), QByteArray());

    QCOMPARE(as_qbytes(olva ? programmer.last_burnt_vector() : programmer.last_burnt_keys()), recorded);
    // The unanswered 0xA9 was still logged, as the last byte received.
    QCOMPARE(programmer.received_bytes().back(), std::uint8_t(0xA9));

    // Once the burn is done, identification is answered again with the chip's own byte.
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray(olva ? "1" : "U"));
}

// 'p' and 'r' each set prin_level to that byte value, starting from 0, and draw no reply.
void TestVirtualProgrammer::prin_levels_are_set_without_answer()
{
    sim::VirtualProgrammer programmer;
    HostPort host(programmer.port_path());
    QCOMPARE(programmer.prin_level(), std::uint8_t(0));

    QVERIFY(host.write("p"));
    QVERIFY(programmer.wait_for_received(1, reply_timeout));
    QCOMPARE(programmer.prin_level(), std::uint8_t('p'));
    QVERIFY(host.write("r"));
    QVERIFY(programmer.wait_for_received(2, reply_timeout));
    QCOMPARE(programmer.prin_level(), std::uint8_t('r'));
    QCOMPARE(host.read_quiet(), QByteArray());
}

void TestVirtualProgrammer::every_byte_is_recorded_with_its_time()
{
    sim::VirtualProgrammer programmer;
    HostPort host(programmer.port_path());
    const auto before = Clock::now();

    // Zero, mid and 0xFF bytes check that every byte value is logged unchanged.
    QVERIFY(host.write(QByteArray("\x00\x42\xFF", 3)));
    QVERIFY(programmer.wait_for_received(3, reply_timeout));
    const auto after = Clock::now();
    QCOMPARE(host.read_quiet(), QByteArray());

    const auto received = programmer.received();
    QCOMPARE(received.size(), std::size_t(3));
    QCOMPARE(as_qbytes(programmer.received_bytes()), QByteArray("\x00\x42\xFF", 3));
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Each timestamp lies between the moments just before the write and just after the wait,
        // and never goes backwards.
        QVERIFY(received[i].at >= before && received[i].at <= after);
        if (i > 0)
            QVERIFY(received[i].at >= received[i - 1].at);
    }

    // After clear_received the log is empty, and a short wait for one byte must fail because none
    // has arrived since.
    programmer.clear_received();
    QVERIFY(programmer.received().empty());
    QVERIFY(!programmer.wait_for_received(1, 30ms));
}

void TestVirtualProgrammer::silent_device_answers_nothing_but_still_burns()
{
    sim::VirtualProgrammer programmer;
    // Two 20ms ticks keep the silent burn brief.
    programmer.set_burn_ticks(2, 20ms);
    programmer.set_silent(true);
    HostPort host(programmer.port_path());

    // The first write holds two requests that would normally be answered, 0xA9 and 'q'. The second
    // is a kirn burn of keys 05 06 ended by 'q'. That is six bytes in all.
    QVERIFY(host.write(QByteArray("\xA9q", 2)));
    QVERIFY(host.write(QByteArray("l\x05\x06q", 4)));
    QVERIFY(programmer.wait_for_received(6, reply_timeout));
    // The burn runs and ends even though no tick or reply is sent.
    QTRY_VERIFY_WITH_TIMEOUT(!programmer.burning(), 1000);
    QCOMPARE(host.read_quiet(), QByteArray());
    QCOMPARE(as_qbytes(programmer.last_burnt_keys()), QByteArray("\x05\x06", 2));

    // Turning silence off restores normal answers on the same open port.
    programmer.set_silent(false);
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
}

// The withheld 'e' still moves the device on, so the following 's' gets its 'v' and the vector is
// recorded as usual.
void TestVirtualProgrammer::withheld_reply_keeps_the_state_change()
{
    sim::VirtualProgrammer programmer;
    programmer.withhold_reply_to('e');
    programmer.withhold_reply_to(0xA9);
    HostPort host(programmer.port_path());

    QVERIFY(host.write("e"));
    QVERIFY(programmer.wait_for_received(1, reply_timeout));
    QCOMPARE(host.read_quiet(), QByteArray());
    QVERIFY(host.write("s"));
    QCOMPARE(host.read(1), QByteArray("v"));
    QVERIFY(host.write(switch_vector()));
    QVERIFY(programmer.wait_for_received(2 + 370, reply_timeout));
    QCOMPARE(as_qbytes(programmer.last_ram_vector()), switch_vector());

    // Only the withheld request goes unanswered; its siblings do not.
    QVERIFY(host.write("\xA9"));
    // 373 counts e, s, the 370 vector bytes and the withheld 0xA9.
    QVERIFY(programmer.wait_for_received(2 + 370 + 1, reply_timeout));
    QCOMPARE(host.read_quiet(), QByteArray());
    QVERIFY(host.write("\xA8"));
    QCOMPARE(host.read(1), QByteArray("U"));
}

// The three noise bytes precede the olva reply '1' to 0xA9, four bytes in all. Another request
// (0xA7) gets only its reply, and an empty list turns the noise off.
void TestVirtualProgrammer::noise_goes_out_before_the_reply()
{
    sim::VirtualProgrammer programmer;
    programmer.set_chip(sim::ChipKind::olva);
    programmer.send_before_reply(0xA9, {0x00, 'x', 0xFF});
    HostPort host(programmer.port_path());

    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(4), QByteArray("\x00x\xFF"
                                      "1",
                                      4));
    QVERIFY(host.write("\xA7"));
    QCOMPARE(host.read(1), QByteArray("1"));
    QCOMPARE(host.read_quiet(), QByteArray());

    programmer.send_before_reply(0xA9, {});
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("1"));
}

void TestVirtualProgrammer::injected_bytes_reach_the_host_unasked()
{
    sim::VirtualProgrammer programmer;
    HostPort host(programmer.port_path());

    // Injected bytes flow device-to-host only. The received log records host-to-device traffic, so
    // it stays empty.
    programmer.inject({'p', 'q', 0x00});
    QCOMPARE(host.read(3), QByteArray("pq\x00", 3));
    QVERIFY(programmer.received().empty());
}

void TestVirtualProgrammer::vanish_fails_the_host_and_removes_the_link()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = QDir(dir.path()).filePath("ttyVostrelSim0").toStdString();

    sim::VirtualProgrammer programmer;
    QVERIFY(programmer.link_as(link));
    // Fifty 20ms ticks keep the kirn burn running for about a second, so vanish lands mid-burn.
    programmer.set_burn_ticks(50, 20ms);
    HostPort host(programmer.port_path());
    QVERIFY(host.write(QByteArray("l\x01q", 3)));
    QCOMPARE(host.read(1), QByteArray("o"));
    QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 1000);

    programmer.vanish();

    // After vanish the host side reports POLLHUP within one second.
    pollfd p{host.fd(), POLLIN, 0};
    QCOMPARE(poll(&p, 1, 1000), 1);
    QVERIFY(p.revents & POLLHUP);
    char byte = 0;
    // Ticks already in the host's queue may still be read before the end shows.
    ssize_t n = 1;
    // Reads stop at the first end or error. The bound of 100 exceeds the 50 ticks the burn could
    // have queued.
    for (int i = 0; i < 100 && n > 0; ++i)
        n = ::read(host.fd(), &byte, 1);
    QVERIFY2(n == 0 || (n < 0 && errno == EIO), "reading a vanished port ends");
    // Writes to the vanished port fail with EIO.
    QCOMPARE(::write(host.fd(), "\xA9", 1), ssize_t(-1));
    QCOMPARE(errno, EIO);

    struct stat st {};
    // lstat failing shows vanish removed the symlink made by link_as.
    QCOMPARE(lstat(link.c_str(), &st), -1);

    // What is left of the device stays usable and can go twice.
    programmer.inject({'x'});
    QVERIFY(!programmer.link_as(link));
    QCOMPARE(as_qbytes(programmer.last_burnt_keys()), QByteArray("\x01"));
    programmer.vanish();
}

// Five open/identify/close rounds must each be answered, showing a closed host leaves the device
// serving.
void TestVirtualProgrammer::host_can_close_and_reopen_between_exchanges()
{
    sim::VirtualProgrammer programmer;
    for (int round = 0; round < 5; ++round) {
        HostPort host(programmer.port_path());
        QVERIFY(host.is_open());
        QVERIFY(host.write("\xA9"));
        QCOMPARE(host.read(1), QByteArray("U"));
    }

    // The device does not know about the port: an exchange spans a reopen.
    {
        HostPort host(programmer.port_path());
        QVERIFY(host.write("e"));
        QCOMPARE(host.read(1), QByteArray("y"));
    }
    HostPort host(programmer.port_path());
    QVERIFY(host.write("s"));
    QCOMPARE(host.read(1), QByteArray("v"));
    host.close();

    // With nobody on the line the serving loop must sleep, not spin.
    const double cpu_before = process_cpu_ms();
    const auto window = 300ms;
    QTest::qWait(int(window.count()));
    QVERIFY2(process_cpu_ms() - cpu_before < 30.0, "idle device uses almost no CPU");
}

// Checks which paths link_as accepts. A dangling symlink is replaced, while a regular file and a
// path in a missing directory are refused. Every link it made disappears when the programmer is
// destroyed, and the refused file survives.
void TestVirtualProgrammer::link_names_the_port()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = QDir(dir.path()).filePath("ttyVostrelSim0").toStdString();
    const std::string stale = QDir(dir.path()).filePath("ttyStale").toStdString();
    const std::string occupied = QDir(dir.path()).filePath("ttyOccupied").toStdString();
    // symlink returns 0 on success. The target does not exist, so the link is stale.
    QVERIFY(symlink("/dev/pts/does-not-exist", stale.c_str()) == 0);
    {
        QFile file(QString::fromStdString(occupied));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    {
        sim::VirtualProgrammer programmer;
        QVERIFY(programmer.link_as(link));
        // The link points directly at the programmer's port path, and a host opening the link
        // reaches the same device.
        QCOMPARE(QFile::symLinkTarget(QString::fromStdString(link)), QString::fromStdString(programmer.port_path()));
        HostPort host(link);
        QVERIFY(host.write("\xA9"));
        QCOMPARE(host.read(1), QByteArray("U"));

        QVERIFY(programmer.link_as(stale));
        QVERIFY(!programmer.link_as(occupied));
        QVERIFY(!programmer.link_as(QDir(dir.path()).filePath("missing/ttyX").toStdString()));
    }
    struct stat st {};
    QCOMPARE(lstat(link.c_str(), &st), -1);
    QCOMPARE(lstat(stale.c_str(), &st), -1);
    QVERIFY(QFile::exists(QString::fromStdString(occupied)));
}

// 'a' is echoed and switches the device to its bootloader, which answers the following frames.
// After the frame written last, before 0xA9, the next 0xA9 gets the firmware's U again.
void TestVirtualProgrammer::bootloader_frames_and_return_to_firmware()
{
    sim::VirtualProgrammer programmer;
    {
        HostPort host(programmer.port_path());
        QVERIFY(host.write("a"));
        QCOMPARE(host.read(1), QByteArray("a"));
        QVERIFY(host.write(QByteArray("\x30\x20", 2)));
        QCOMPARE(host.read(2), QByteArray("\x14\x10", 2));
        QVERIFY(host.write(QByteArray("\x30\x21", 2)));
        QCOMPARE(host.read(1), QByteArray("\x15", 1));
        QVERIFY(host.write(QByteArray("\x75\x20", 2)));
        QCOMPARE(host.read(5), QByteArray("\x14\x1E\x97\x02\x10", 5));
        QVERIFY(host.write(QByteArray("\x41\x81\x20", 3)));
        // Only the length of this reply is checked, not its content.
        QCOMPARE(host.read(3).size(), 3);
        QVERIFY(host.write(QByteArray("\x51\x20", 2)));
        QCOMPARE(host.read(2), QByteArray("\x14\x10", 2));
        QVERIFY(host.write("\xA9"));
        QCOMPARE(host.read(1), QByteArray("U"));
    }

    // Closing the port after a programming session also ends the bootloader.
    {
        HostPort host(programmer.port_path());
        QVERIFY(host.write("a"));
        QCOMPARE(host.read(1), QByteArray("a"));
        QVERIFY(host.write(QByteArray("\x30\x20", 2)));
        QCOMPARE(host.read(2), QByteArray("\x14\x10", 2));
    }
    HostPort host(programmer.port_path());
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
}

// Any failure while writing the hex file, copying /etc/avrdude.conf or getting the 'a' echo
// returns the default AvrdudeRun, so the caller's finished check fails.
AvrdudeRun TestVirtualProgrammer::run_avrdude(sim::VirtualProgrammer& programmer, const QByteArray& hex_file)
{
    AvrdudeRun run;
    QTemporaryDir dir;
    QFile hex(dir.filePath("firmware.hex"));
    if (!dir.isValid() || !hex.open(QIODevice::WriteOnly) || hex.write(hex_file) != hex_file.size())
        return run;
    hex.close();
    if (!QFile::copy("/etc/avrdude.conf", dir.filePath("avrdude.conf")))
        return run;

    // The host asks the firmware to hand over to its bootloader, then lets avrdude have the port.
    {
        // The scoped HostPort closes before avrdude starts, leaving the port to avrdude alone.
        HostPort host(programmer.port_path());
        if (!host.write("a") || host.read(1) != "a")
            return run;
    }

    QProcess avrdude;
    avrdude.setWorkingDirectory(dir.path());
    // Runs avrdude with programmer type arduino on the programmer's port, -B 115200, part m128,
    // and the hex file written in auto-detected format. The working directory holds both files.
    avrdude.start(QStandardPaths::findExecutable("avrdude"),
                  {"-C", "avrdude.conf", "-c", "arduino", "-P", QString::fromStdString(programmer.port_path()), "-B",
                   "115200", "-p", "m128", "-U", "flash:w:firmware.hex:a", "-q"});
    // Counts as finished only on a normal exit within 30s. A timeout or crash is killed and given
    // up to 2s to end.
    run.finished = avrdude.waitForFinished(30000) && avrdude.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        avrdude.kill();
        avrdude.waitForFinished(2000);
    }
    run.exit_code = avrdude.exitCode();
    // avrdude's status and error messages come from stderr. The tests search this text and print
    // it on failure.
    run.errors = QString::fromLocal8Bit(avrdude.readAllStandardError());
    return run;
}

void TestVirtualProgrammer::avrdude_programs_the_flash()
{
    if (QStandardPaths::findExecutable("avrdude").isEmpty())
        QSKIP("avrdude is not installed");
    // A 300-byte image of (i*37+11)&0xFF: i=0 gives 11, i=1 gives 48, and i=7 gives 270&0xFF = 14.
    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image.append(char((i * 37 + 11) & 0xFF));

    sim::VirtualProgrammer programmer;
    const AvrdudeRun run = run_avrdude(programmer, intel_hex(image));
    QVERIFY2(run.finished, qPrintable(run.errors));
    QVERIFY2(run.exit_code == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains("AVR device initialized"), qPrintable(run.errors));

    const Bytes flash = programmer.flash();
    // Flash is 128 KiB. The image must sit at its start, and every byte after it must remain 0xFF.
    QCOMPARE(flash.size(), std::size_t(128 * 1024));
    QCOMPARE(as_qbytes(Bytes(flash.begin(), flash.begin() + image.size())), image);
    QVERIFY(std::all_of(flash.begin() + image.size(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));

    HostPort host(programmer.port_path());
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
}

void TestVirtualProgrammer::avrdude_fails_on_a_bad_hex_file()
{
    if (QStandardPaths::findExecutable("avrdude").isEmpty())
        QSKIP("avrdude is not installed");
    sim::VirtualProgrammer programmer;
    // The invalid hex text makes avrdude exit non-zero before the flash is written.
    const AvrdudeRun run = run_avrdude(programmer, ":10000000ZZ\nnot a hex file\n");
    QVERIFY2(run.finished, qPrintable(run.errors));
    QVERIFY2(run.exit_code != 0, qPrintable(run.errors));

    // avrdude still leaves programming mode, and the firmware is back.
    HostPort host(programmer.port_path());
    QVERIFY(host.write("\xA9"));
    QCOMPARE(host.read(1), QByteArray("U"));
}

void TestVirtualProgrammer::avrdude_fails_verification_on_corrupt_writes()
{
    if (QStandardPaths::findExecutable("avrdude").isEmpty())
        QSKIP("avrdude is not installed");
    sim::VirtualProgrammer programmer;
    // With corrupted flash writes, avrdude's read-back must fail. Its stderr must mention
    // verification, matched case-insensitively on "verif".
    programmer.corrupt_flash_writes(true);
    const AvrdudeRun run = run_avrdude(programmer, intel_hex(QByteArray(64, '\x5A')));
    QVERIFY2(run.finished, qPrintable(run.errors));
    QVERIFY2(run.exit_code != 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains("verif", Qt::CaseInsensitive), qPrintable(run.errors));
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication. The .moc include is needed because
// this Q_OBJECT class is declared in the .cpp file.
QTEST_GUILESS_MAIN(TestVirtualProgrammer)
#include "test_virtual_programmer.moc"
