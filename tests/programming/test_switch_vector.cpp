// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include "protocol/switch_vector.h"

namespace {
// The switches that are on, by switch number, read back from the wire order.
QList<int> switches_on(const QByteArray& vector)
{
    // Wire byte i holds switch switch_count - 1 - i, highest switch first; prepending therefore
    // gives an ascending list. For example, byte 0 is switch 369.
    QList<int> on;
    for (int i = 0; i < vector.size(); ++i)
        if (vector[i] == '\x01')
            on.prepend(switch_count - 1 - i);
    return on;
}
} // namespace

class TestSwitchVector : public QObject {
    Q_OBJECT
private slots:
    void switches_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<int>>("on");
        QList<int> all;
        for (int n = 0; n < switch_count; ++n)
            all << n;
        QTest::newRow("no keys") << QList<int>{} << QList<int>{};
        QTest::newRow("every switch") << all << all;
        QTest::newRow("file order does not matter") << QList<int>{7, 3} << QList<int>{3, 7};
        QTest::newRow("a repeated key counts once, later keys still set") << QList<int>{5, 5, 7} << QList<int>{5, 7};
        QTest::newRow("repeats anywhere") << QList<int>{9, 1, 9, 1, 300} << QList<int>{1, 9, 300};
        // Key 370 falls past the last switch (369) and is ignored, while key 2 still sets its
        // switch.
        QTest::newRow("key 370 names no switch") << QList<int>{370, 2} << QList<int>{2};
    }
    void switches()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, on);
        const QByteArray vector = switch_vector(keys);
        QCOMPARE(vector.size(), switch_count);
        // The vector holds raw 0 and 1 bytes, not the characters '0' and '1'.
        QVERIFY(std::all_of(vector.begin(), vector.end(), [](char b) { return b == 0 || b == 1; }));
        QCOMPARE(switches_on(vector), on);
    }

    void switch_369_goes_first()
    {
        // Key 0 sets the last of 370 bytes, and key 369 sets the first.
        QCOMPARE(switch_vector({0}), QByteArray(369, '\0') + QByteArray(1, '\x01'));
        QCOMPARE(switch_vector({369}), QByteArray(1, '\x01') + QByteArray(369, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestSwitchVector)
#include "test_switch_vector.moc"
