// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

#include "link/device_listing.h"
#include "link/port_probe.h"
#include "link/port_scan.h"
#include "link/serial_link.h"

// Lets SystemKind serve as a QTest data column.
Q_DECLARE_METATYPE(SystemKind)

namespace {
// Creates an empty file. A failed QVERIFY here returns only from this helper, but the failure is
// still recorded.
void add_entry(const QTemporaryDir& dir, const QString& name)
{
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Sets the directory's modification time `seconds_ago` before now, or to a
// time taken earlier, as a change within one tick of the file system's clock
// would leave it.
void set_mtime(const QTemporaryDir& dir, timespec mtime)
{
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    QCOMPARE(::utimensat(AT_FDCWD, dir.path().toLocal8Bit().constData(), times, 0), 0);
}

timespec seconds_ago(int seconds)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= seconds;
    return now;
}
} // namespace

class TestPortScan : public QObject {
    Q_OBJECT
private slots:
    void candidates_data()
    {
        QTest::addColumn<SystemKind>("kind");
        QTest::addColumn<QStringList>("listing");
        QTest::addColumn<QStringList>("expected");
        const QStringList dev{"tty",  "tty0",    "tty12",         "ttyS0",  "ttyUSB0",
                              "null", "ttyACM1", "tty.usbserial", "cu.usb", "ttya"};
        // Linux keeps names in which a letter follows "tty": ttyS0, ttyUSB0, ttyACM1 and ttya. It
        // drops tty, tty0, tty12, tty.usbserial, cu.usb and null.
        QTest::newRow("linux: letter after tty, listing order kept")
            << SystemKind::linux_system << dev
            << QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM1", "/dev/ttya"};
        // ttyS3 stays before ttyS1, so the listing is not sorted.
        QTest::newRow("cygwin follows the linux rule")
            << SystemKind::cygwin << QStringList{"ttyS3", "ttyS1", "tty7"} << QStringList{"/dev/ttyS3", "/dev/ttyS1"};
        // macOS keeps only names that start with "tty.", so cu.usb is left out.
        QTest::newRow("macos: tty. names only") << SystemKind::macos << dev << QStringList{"/dev/tty.usbserial"};
        QTest::newRow("no serial device")
            << SystemKind::linux_system << QStringList{"tty", "tty1", "null"} << QStringList{};
    }
    void candidates()
    {
        QFETCH(SystemKind, kind);
        QFETCH(QStringList, listing);
        QFETCH(QStringList, expected);
        QCOMPARE(port_candidates(kind, listing), expected);
    }

    void windows_lists_256_ports_in_numeric_order()
    {
        // The listing is ignored. Numeric order puts COM10 right after COM9, where text order
        // would put it after COM1.
        const QStringList names = port_candidates(SystemKind::windows, {"ttyS0"});
        QCOMPARE(names.size(), 256);
        QCOMPARE(names.first(), QStringLiteral("COM1"));
        QCOMPARE(names.indexOf("COM10"), names.indexOf("COM9") + 1);
        QCOMPARE(names.last(), QStringLiteral("COM256"));
    }

    void other_systems_are_unsupported_and_probe_nothing()
    {
        // Counting probes shows that the error comes before any port is tried.
        int probes = 0;
        try {
            serial_ports(SystemKind::other, {"ttyS0"}, [&](const QString&) {
                ++probes;
                return true;
            });
            QFAIL("an unsupported system must fail");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString(error.what()), QStringLiteral("Unsupported platform"));
        }
        QCOMPARE(probes, 0);
    }

    void ports_that_fail_their_probe_are_left_out()
    {
        // Only the port whose probe fails is dropped, and the listing order is kept.
        const QStringList found = serial_ports(SystemKind::linux_system, {"ttyS0", "ttyS1", "ttyUSB0"},
                                               [](const QString& name) { return name != "/dev/ttyS1"; });
        QCOMPARE(found, (QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}));
    }

    void a_missing_device_fails_the_real_probe() { QVERIFY(!probe_port(QStringLiteral("/dev/ttyNoSuchPort42"))); }
    void problem_texts_name_the_device_and_the_fix_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("group_may_open");
        QTest::addColumn<bool>("member_since_login");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QStringList>("parts");
        // PortState travels as an int, since only SystemKind is declared as a metatype.
        const int denied = static_cast<int>(PortState::permission_denied);
        const int busy = static_cast<int>(PortState::busy);
        QTest::newRow("not in the group")
            << denied << "dialout" << true << true << ""
            << QStringList{"/dev/ttyUSB0", "нет прав доступа", "sudo usermod -aG dialout operator",
                           "войдите в систему заново"};
        QTest::newRow("in the group since this login")
            << denied << "dialout" << true << false << ""
            << QStringList{"/dev/ttyUSB0", "уже состоит в группе dialout", "войдите в систему заново"};
        QTest::newRow("only the owner may open it")
            << denied << "uucp" << false << true << ""
            << QStringList{"/dev/ttyUSB0", "только владелец root (группа uucp)", "группе uucp", "правилом udev"};
        QTest::newRow("root's group is no fix") << denied << "root" << true << true << ""
                                                << QStringList{"/dev/ttyUSB0", "группе dialout", "в группу dialout"};
        QTest::newRow("held by a known program")
            << busy << "" << false << true << "minicom, pid 42"
            << QStringList{"/dev/ttyUSB0", "занят другой программой (minicom, pid 42)"};
        QTest::newRow("held by an unknown program")
            << busy << "" << false << true << "" << QStringList{"/dev/ttyUSB0", "занят другой программой; закройте"};
    }
    void problem_texts_name_the_device_and_the_fix()
    {
        QFETCH(int, state);
        QFETCH(QString, group);
        QFETCH(bool, group_may_open);
        QFETCH(bool, member_since_login);
        QFETCH(QString, holder);
        QFETCH(QStringList, parts);
        // The owner "root" and the user "operator" are what the expected texts quote.
        PortVerdict v;
        v.port = "/dev/ttyUSB0";
        v.state = static_cast<PortState>(state);
        v.owner = "root";
        v.group = group;
        v.group_may_open = group_may_open;
        v.member_since_login = member_since_login;
        v.user = "operator";
        v.holder = holder;
        const QString text = port_problem_text(v);
        for (const QString& part : parts)
            QVERIFY2(text.contains(part), qPrintable(text));
        if (group == "root")
            QVERIFY(!text.contains("в группу root"));
    }

    void only_fixable_problems_are_explained()
    {
        const auto verdict = [](const QString& port, PortState state) {
            PortVerdict v;
            v.port = port;
            v.state = state;
            return v;
        };
        // Five ports, one in each state, each decided by its name.
        const PortScanResult result =
            scan_ports_explained(SystemKind::linux_system, {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyACM0"},
                                 [&](const QString& name) {
                                     if (name == "/dev/ttyUSB0")
                                         return verdict(name, PortState::usable);
                                     if (name == "/dev/ttyUSB1")
                                         return verdict(name, PortState::permission_denied);
                                     if (name == "/dev/ttyUSB2")
                                         return verdict(name, PortState::vanished);
                                     if (name == "/dev/ttyUSB3")
                                         return verdict(name, PortState::unusable);
                                     return verdict(name, PortState::busy);
                                 });
        // Only the usable port is usable. Only permission_denied and busy become problems, in
        // listing order, while vanished and unusable ports appear in neither list.
        QCOMPARE(result.usable, QStringList{"/dev/ttyUSB0"});
        QCOMPARE(result.problems.size(), 2);
        QCOMPARE(result.problems.at(0).port, QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(result.problems.at(1).port, QStringLiteral("/dev/ttyACM0"));
    }
    // The idle rescan reads the directory again only after it changed; the
    // cached names must never hide a port that came or went.
    void a_listing_is_read_again_only_when_its_directory_changed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        add_entry(dir, QStringLiteral("ttyUSB0"));
        add_entry(dir, QStringLiteral("null"));
        // Ten seconds back is old enough for the directory to count as settled.
        const timespec settled = seconds_ago(10);
        set_mtime(dir, settled);
        DeviceListing listing(dir.path());
        // "null" is not a port name, so only ttyUSB0 is listed.
        QCOMPARE(listing.names(), QStringList{"ttyUSB0"});

        // An entry added with the time left as it was is not seen: proof that
        // the settled listing is reused rather than read again.
        add_entry(dir, QStringLiteral("ttyACM0"));
        set_mtime(dir, settled);
        QCOMPARE(listing.names(), QStringList{"ttyUSB0"});

        // A new time makes the listing read again. The names are sorted because the directory's
        // order is not fixed.
        set_mtime(dir, seconds_ago(5));
        QStringList names = listing.names();
        names.sort();
        QCOMPARE(names, (QStringList{"ttyACM0", "ttyUSB0"}));

        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("ttyUSB0"))));
        QCOMPARE(listing.names(), QStringList{"ttyACM0"}); // the removal moved the time to now
    }

    // A directory changed moments ago may change again within the same tick
    // of the file system's clock, leaving its time as it was: such a listing
    // is read again at every call until the directory has settled.
    void a_listing_of_a_directory_just_changed_is_not_reused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The time is now, so the directory has not settled, and each call reads it again even
        // with the time unchanged.
        const timespec just_now = seconds_ago(0);
        set_mtime(dir, just_now);
        DeviceListing listing(dir.path());
        QCOMPARE(listing.names(), QStringList());
        add_entry(dir, QStringLiteral("ttyUSB0"));
        set_mtime(dir, just_now);
        QCOMPARE(listing.names(), QStringList{"ttyUSB0"});
    }

    void a_missing_directory_lists_nothing()
    {
        DeviceListing listing(QStringLiteral("/nonexistent-device-directory"));
        // A directory that cannot be read gives an empty list rather than an error.
        QCOMPARE(listing.names(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPortScan)
#include "test_port_scan.moc"
