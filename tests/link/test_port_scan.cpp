#include <QtTest>

#include <stdexcept>

#include "link/port_scan.h"
#include "link/serial_link.h"

Q_DECLARE_METATYPE(SystemKind)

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
        QTest::newRow("linux: letter after tty, listing order kept")
            << SystemKind::linux_system << dev
            << QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM1", "/dev/ttya"};
        QTest::newRow("cygwin follows the linux rule")
            << SystemKind::cygwin << QStringList{"ttyS3", "ttyS1", "tty7"} << QStringList{"/dev/ttyS3", "/dev/ttyS1"};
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
        const QStringList names = port_candidates(SystemKind::windows, {"ttyS0"});
        QCOMPARE(names.size(), 256);
        QCOMPARE(names.first(), QStringLiteral("COM1"));
        QCOMPARE(names.indexOf("COM10"), names.indexOf("COM9") + 1);
        QCOMPARE(names.last(), QStringLiteral("COM256"));
    }

    void other_systems_are_unsupported_and_probe_nothing()
    {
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
        const QStringList found = serial_ports(SystemKind::linux_system, {"ttyS0", "ttyS1", "ttyUSB0"},
                                               [](const QString& name) { return name != "/dev/ttyS1"; });
        QCOMPARE(found, (QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}));
    }

    void a_missing_device_fails_the_real_probe() { QVERIFY(!probe_port(QStringLiteral("/dev/ttyNoSuchPort42"))); }
};

QTEST_GUILESS_MAIN(TestPortScan)
#include "test_port_scan.moc"
