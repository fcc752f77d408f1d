// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include "programming/key_check.h"

namespace {

// The expected message for a line that does not parse: the line goes in whole, terminator
// included, so "x\n" gives a message that breaks across two lines.
QString unparsable(const QString& line)
{
    return QStringLiteral("Ключ ") + line + QStringLiteral(" некорректен");
}

// The expected message for a value that parses but is not a whole number; the rows below also
// expect it for inf, nan and 1e400.
const QString not_integral = QStringLiteral("Ключ не является целым числом");
// The expected message for a whole number below zero or above the bound, 1e20 included.
const QString out_of_range = QStringLiteral("Ключ находится не в диапазоне");

} // namespace

class TestKeyCheck : public QObject {
    Q_OBJECT

private slots:
    void passes_data();
    void passes();
    void fails_data();
    void fails();
};

// Rows of text, the bound passed to check_keys, and the keys expected in file order with repeats
// kept.
void TestKeyCheck::passes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("upper_bound");
    QTest::addColumn<QList<int>>("keys");

    const QString forms = QStringLiteral("5\n5.0\n5.\n+3\n1e1\n1_0");
    const QList<int> form_keys{5, 5, 5, 3, 10, 10};
    QTest::newRow("number forms, KIRN") << forms << kirn_key_max << form_keys;
    QTest::newRow("number forms, OLVA") << forms << olva_key_max << form_keys;
    // One terminator after the last line is allowed; a second one makes an empty line, which the
    // fails rows reject.
    QTest::newRow("final terminator") << forms + QStringLiteral("\n") << kirn_key_max << form_keys;
    QTest::newRow("empty text") << QString() << kirn_key_max << QList<int>{};
    QTest::newRow("KIRN maximum") << "63\n" << kirn_key_max << QList<int>{63};
    QTest::newRow("OLVA maximum") << "370\n" << olva_key_max << QList<int>{370};
    QTest::newRow("minus zero") << "-0\n" << kirn_key_max << QList<int>{0};
    // 1e-400 parses to 0 and 63.0000000000000001 to exactly 63.0, so both are whole and within
    // range.
    QTest::newRow("underflow reads as zero") << "1e-400\n" << kirn_key_max << QList<int>{0};
    QTest::newRow("rounds to the bound") << "63.0000000000000001\n" << kirn_key_max << QList<int>{63};
    QTest::newRow("repeats kept in order") << "7\n2\n7\n" << kirn_key_max << QList<int>{7, 2, 7};
    // Decimal digits from any script count: ٥ is 5, ３７０ is 370, ७ is 7 and the two bold digits
    // read 12, all within the OLVA bound.
    QTest::newRow("Unicode digits") << QStringLiteral("٥\n３７０\n७\n\U0001D7CF\U0001D7D0\n") << olva_key_max
                                    << QList<int>{5, 370, 7, 12};
    // A no-break space or a tab around a number is trimmed just like a plain space.
    QTest::newRow("no-break space") << QStringLiteral("\u00a05\u00a0\n 6\t\n") << kirn_key_max << QList<int>{5, 6};
}

void TestKeyCheck::passes()
{
    QFETCH(QString, text);
    QFETCH(int, upper_bound);
    QFETCH(QList<int>, keys);
    const KeyCheckOutcome outcome = check_keys(text, upper_bound);
    // log_line is compared before passed so that a failure shows the message check_keys wrote.
    QCOMPARE(outcome.log_line, QString());
    QVERIFY(outcome.passed);
    QCOMPARE(outcome.keys, keys);
}

void TestKeyCheck::fails_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("upper_bound");
    QTest::addColumn<QString>("log_line");
    // keys_before holds the keys accepted ahead of the first bad line, which the outcome keeps.
    QTest::addColumn<QList<int>>("keys_before");

    QTest::newRow("above KIRN") << "64\n" << kirn_key_max << out_of_range << QList<int>{};
    QTest::newRow("OLVA key on KIRN") << "370\n" << kirn_key_max << out_of_range << QList<int>{};
    QTest::newRow("above OLVA") << "371\n" << olva_key_max << out_of_range << QList<int>{};
    QTest::newRow("negative, KIRN") << "-1\n" << kirn_key_max << out_of_range << QList<int>{};
    QTest::newRow("negative, OLVA") << "-1\n" << olva_key_max << out_of_range << QList<int>{};
    // 1e20 is finite and whole, so it is out of range; 1e400 overflows to infinity and counts as
    // not integral.
    QTest::newRow("huge") << "1e20\n" << olva_key_max << out_of_range << QList<int>{};
    QTest::newRow("fraction") << "0.5\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("fraction at the bound") << "63.5\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("negative fraction") << "-0.5\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("infinity") << "inf\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("negative infinity") << "-inf\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("overflow") << "1e400\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("nan") << "nan\n" << kirn_key_max << not_integral << QList<int>{};
    QTest::newRow("decimal comma") << "5,0\n"
                                   << kirn_key_max << QStringLiteral("Ключ 5,0\n некорректен") << QList<int>{};
    QTest::newRow("hexadecimal") << "0x10\n" << kirn_key_max << unparsable("0x10\n") << QList<int>{};
    QTest::newRow("two numbers") << "5 6\n" << kirn_key_max << unparsable("5 6\n") << QList<int>{};
    // Without a terminator the last line is quoted bare, as "x".
    QTest::newRow("last line unterminated") << "5\nx" << kirn_key_max << unparsable("x") << QList<int>{5};
    QTest::newRow("blank line") << "5\n\n6\n" << kirn_key_max << unparsable("\n") << QList<int>{5};
    QTest::newRow("white-space line") << "5\n \t\n6\n" << kirn_key_max << unparsable(" \t\n") << QList<int>{5};
    QTest::newRow("empty line after final terminator") << "5\n\n" << kirn_key_max << unparsable("\n") << QList<int>{5};
    QTest::newRow("terminator only") << "\n" << kirn_key_max << unparsable("\n") << QList<int>{};
    // A byte-order mark is part of the first line, so that line fails to parse and no key is kept.
    QTest::newRow("byte-order mark") << QStringLiteral("\uFEFF5\n") << kirn_key_max
                                     << unparsable(QStringLiteral("\uFEFF5\n")) << QList<int>{};
    // The first bad line decides; what follows it is never looked at.
    QTest::newRow("unparsable before out of range") << "1\nx\n400\n"
                                                    << kirn_key_max << unparsable("x\n") << QList<int>{1};
    QTest::newRow("out of range before unparsable") << "1\n400\nx\n" << kirn_key_max << out_of_range << QList<int>{1};
    QTest::newRow("fraction before blank") << "2\n3\n0.5\n\n" << kirn_key_max << not_integral << QList<int>{2, 3};
}

void TestKeyCheck::fails()
{
    QFETCH(QString, text);
    QFETCH(int, upper_bound);
    QFETCH(QString, log_line);
    QFETCH(QList<int>, keys_before);
    const KeyCheckOutcome outcome = check_keys(text, upper_bound);
    QVERIFY(!outcome.passed);
    QCOMPARE(outcome.log_line, log_line);
    QCOMPARE(outcome.keys, keys_before);
}

QTEST_GUILESS_MAIN(TestKeyCheck)
#include "test_key_check.moc"
