// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QTemporaryDir>

#include "link/port_file.h"
#include "virtual_programmer.h"

// Opening a port: one holder at a time, whatever name it is opened by.
class TestPortFile : public QObject {
    Q_OBJECT
private slots:
    // A link to the device (as under /dev/serial/by-id) and the device
    // itself are one port: the second open is refused as busy. Root passes
    // the exclusive open, so for root the lock alone says so.
    void a_port_held_under_one_name_is_busy_under_another_data()
    {
        QTest::addColumn<bool>("held_by_link");
        QTest::newRow("held by the device, opened by a link") << false;
        QTest::newRow("held by a link, opened by the device") << true;
    }
    void a_port_held_under_one_name_is_busy_under_another()
    {
        QFETCH(bool, held_by_link);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("usb-Vostrel_Programmer-if00"));
        sim::VirtualProgrammer programmer;
        QVERIFY(programmer.link_as(link.toStdString()));
        const QString device = QString::fromStdString(programmer.port_path());

        PortFile holder;
        QVERIFY2(holder.open(held_by_link ? link : device, 115200), qPrintable(holder.error()));
        PortFile second;
        QVERIFY(!second.open(held_by_link ? device : link, 115200));
        QCOMPARE(second.failure(), PortFile::Failure::busy);

        holder.close();
        QVERIFY2(second.open(held_by_link ? device : link, 115200), qPrintable(second.error()));
    }
};

QTEST_GUILESS_MAIN(TestPortFile)
#include "test_port_file.moc"
