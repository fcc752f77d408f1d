// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <limits>
#include <optional>

#include <QtTest>

#include "programming/key_number_parser.h"

namespace {

// Expected values for the rows that overflow and for the inf and nan words.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Exact comparison: QCOMPARE on doubles is fuzzy and blind to the sign of zero.
bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// QString::fromUcs4 would drop a byte-order mark, which is one of the points under test.
QString from_code_point(uint point)
{
    // A point above U+FFFF becomes a surrogate pair, so U+1D7CF becomes two QChars; any other
    // point, U+FEFF included, becomes a single QChar.
    if (!QChar::requiresSurrogates(point))
        return QString(QChar(point));
    const QChar pair[2] = {QChar(QChar::highSurrogate(point)), QChar(QChar::lowSurrogate(point))};
    return QString(pair, 2);
}

// The Unicode White_Space property, written out independently of Qt's tables.
bool is_unicode_white_space(uint point)
{
    // Used as the expected answer for every code point in white_space_is_the_unicode_property.
    return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x2028 || point == 0x2029 || point == 0x202F ||
           point == 0x205F || point == 0x3000;
}

} // namespace

// Checks parse_key_number on single lines: which forms give a double, which exact double each
// gives, and which give no value.
class TestKeyNumberParser : public QObject {
    Q_OBJECT

private slots:
    void parses_numbers_data();
    void parses_numbers();
    void rejects_non_numbers_data();
    void rejects_non_numbers();
    void white_space_is_the_unicode_property();
};

// Worked rows: "1_0.2_5e0_1" is 10.25 × 10^1 = 102.5, and "1٥.۵e٠" is 15.5 × 10^0 = 15.5, with
// digits drawn from several scripts.
void TestKeyNumberParser::parses_numbers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("value");

    QTest::newRow("integer") << "5" << 5.0;
    QTest::newRow("integer with LF") << "5\n" << 5.0;
    QTest::newRow("point and fraction") << "5.0" << 5.0;
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("leading zeros") << "007" << 7.0;
    QTest::newRow("plus sign") << "+3" << 3.0;
    QTest::newRow("minus sign") << "-1" << -1.0;
    QTest::newRow("minus zero") << "-0" << -0.0;
    QTest::newRow("exponent") << "1e1" << 10.0;
    QTest::newRow("exponent after trailing point") << "5.e1" << 50.0;
    QTest::newRow("signed upper-case exponent") << "1.5E+2" << 150.0;
    QTest::newRow("negative exponent") << "25e-1" << 2.5;
    QTest::newRow("underscore in whole part") << "1_0" << 10.0;
    QTest::newRow("underscores in every run") << "1_0.2_5e0_1" << 102.5;
    QTest::newRow("underscore in exponent") << "1e1_0" << 1e10;
    QTest::newRow("rounds to the nearest double") << "63.0000000000000001" << 63.0;
    QTest::newRow("largest double") << "1.7976931348623157e308" << 1.7976931348623157e308;
    // Overflow and underflow give values, not rejections: a number too large gives ±inf and one
    // too small gives ±0, however long the exponent is.
    QTest::newRow("overflow") << "1e400" << inf;
    QTest::newRow("negative overflow") << "-1e400" << -inf;
    QTest::newRow("overflow by huge exponent") << "0.001e99999999999999999999" << inf;
    QTest::newRow("underflow") << "1e-400" << 0.0;
    QTest::newRow("negative underflow") << "-1e-400" << -0.0;
    // 1000000e-400 is 1e-394, still below the smallest subnormal, so it reads as 0.
    QTest::newRow("underflow despite long whole part") << "1000000e-400" << 0.0;
    QTest::newRow("subnormal") << "4.9e-324" << 4.9e-324;
    // A zero mantissa gives 0 even with an exponent too long for any integer type.
    QTest::newRow("zero with huge exponent") << "0e99999999999999999999" << 0.0;
    // The words inf, infinity and nan are read whole, in any case, with an optional sign.
    QTest::newRow("upper-case inf") << "INF" << inf;
    QTest::newRow("mixed-case infinity") << "-Infinity" << -inf;
    QTest::newRow("mixed-case nan") << "nAn" << nan_value;
    QTest::newRow("signed nan") << "+NaN\n" << nan_value;
    // White space on either side is skipped, Unicode spaces such as U+00A0, U+3000 and U+2029
    // included.
    QTest::newRow("spaces around") << "  5  " << 5.0;
    QTest::newRow("tab and LF") << "\t5\n" << 5.0;
    QTest::newRow("CR LF") << "5\r\n" << 5.0;
    QTest::newRow("VT and FF") << "\v5\f" << 5.0;
    QTest::newRow("no-break space") << QStringLiteral("5\u00a0") << 5.0;
    QTest::newRow("ideographic space") << QStringLiteral("\u30005\u2029") << 5.0;
    // A decimal digit from any script counts as a digit.
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("٥") << 5.0;
    QTest::newRow("fullwidth digits") << QStringLiteral("３７０") << 370.0;
    QTest::newRow("Devanagari digit") << QStringLiteral("७") << 7.0;
    QTest::newRow("mathematical bold digits") << QStringLiteral("\U0001D7CF\U0001D7D0") << 12.0;
    QTest::newRow("scripts mixed") << QStringLiteral("1٥.۵e٠") << 15.5;
    QTest::newRow("underscore between other digits") << QStringLiteral("٥_٥") << 55.0;
}

// A failing row prints the parsed value with 17 significant digits, enough to tell any two doubles
// apart.
void TestKeyNumberParser::parses_numbers()
{
    QFETCH(QString, line);
    QFETCH(double, value);
    const std::optional<double> parsed = parse_key_number(line);
    QVERIFY2(parsed.has_value(), qPrintable(line));
    QVERIFY2(same_double(*parsed, value),
             qPrintable(QStringLiteral("%1 read as %2").arg(line).arg(*parsed, 0, 'g', 17)));
}

void TestKeyNumberParser::rejects_non_numbers_data()
{
    QTest::addColumn<QString>("line");

    // Empty and blank lines give no value.
    QTest::newRow("empty") << "";
    QTest::newRow("LF only") << "\n";
    QTest::newRow("blank") << " \t \n";
    QTest::newRow("decimal comma") << "5,0";
    QTest::newRow("hexadecimal") << "0x10";
    QTest::newRow("two numbers") << "5 6";
    QTest::newRow("space after sign") << "- 5";
    QTest::newRow("space inside") << "1 0";
    QTest::newRow("two signs") << "+-5";
    QTest::newRow("lone sign") << "-";
    QTest::newRow("lone point") << ".";
    QTest::newRow("signed lone point") << "+.";
    QTest::newRow("two points") << "1.2.3";
    QTest::newRow("exponent without digits") << "5e";
    QTest::newRow("signed exponent without digits") << "1e+";
    QTest::newRow("exponent without mantissa") << "e5";
    QTest::newRow("point before exponent only") << ".e1";
    QTest::newRow("two exponents") << "1e1e1";
    QTest::newRow("fractional exponent") << "1e1.5";
    // An underscore must stand between two digits of the same run; at either end of a run,
    // doubled, or next to a point, a sign or e, it is rejected.
    QTest::newRow("leading underscore") << "_5";
    QTest::newRow("trailing underscore") << "5_";
    QTest::newRow("double underscore") << "5__0";
    QTest::newRow("underscore before point") << "5_.0";
    QTest::newRow("underscore after point") << "5._0";
    QTest::newRow("underscore starts fraction") << "._5";
    QTest::newRow("underscore before exponent") << "5_e1";
    QTest::newRow("underscore starts exponent") << "1e_5";
    QTest::newRow("underscore after exponent sign") << "1e+_5";
    QTest::newRow("underscore after sign") << "-_5";
    // A word counts only when it is complete and has nothing after it.
    QTest::newRow("truncated word") << "in";
    QTest::newRow("word with tail") << "infinit";
    QTest::newRow("word and number") << "inf5";
    QTest::newRow("other word") << "five";
    QTest::newRow("letter after number") << "5a";
    // Format and control characters such as U+FEFF, U+200B, U+180E and U+001F are not white space,
    // so they make the line fail.
    QTest::newRow("byte-order mark") << QStringLiteral("\uFEFF5");
    QTest::newRow("zero-width space") << QStringLiteral("5\u200B");
    QTest::newRow("Mongolian vowel separator") << QStringLiteral("\u180E5");
    QTest::newRow("information separator") << QStringLiteral("5\x1f");
    QTest::newRow("NUL") << QString(QChar(0)) + QStringLiteral("5");
    // Characters that have a numeric value but are not decimal digits are rejected, as are the
    // fullwidth point, fullwidth letters, and U+2212 in place of a sign.
    QTest::newRow("superscript two") << QStringLiteral("²");
    QTest::newRow("circled one") << QStringLiteral("①");
    QTest::newRow("Roman numeral") << QStringLiteral("Ⅴ");
    QTest::newRow("CJK numeral") << QStringLiteral("五");
    QTest::newRow("vulgar fraction") << QStringLiteral("½");
    QTest::newRow("fullwidth letters") << QStringLiteral("ｉｎｆ");
    QTest::newRow("fullwidth point") << QStringLiteral("5．0");
    QTest::newRow("minus sign character") << QStringLiteral("−5");
    // A surrogate without its partner is rejected.
    QTest::newRow("lone high surrogate") << QStringLiteral("5") + QChar(0xD835);
    QTest::newRow("lone low surrogate") << QString(QChar(0xDFCF));
}

void TestKeyNumberParser::rejects_non_numbers()
{
    QFETCH(QString, line);
    const std::optional<double> parsed = parse_key_number(line);
    // value_or(0.0) only fills in the failure message.
    QVERIFY2(!parsed.has_value(), qPrintable(QStringLiteral("read as %1").arg(parsed.value_or(0.0))));
}

// Every code point around a number: it parses exactly when the point is Unicode white space.
void TestKeyNumberParser::white_space_is_the_unicode_property()
{
    // 0x110000 code points, each tried both before and after a 7.
    for (uint point = 0; point <= 0x10FFFF; ++point) {
        // Surrogates are not characters; digits, signs and a point would extend the number.
        if ((point >= 0xD800 && point <= 0xDFFF) || QChar::isDigit(point) || point == '+' || point == '-' ||
            point == '.')
            continue;
        const QString around = from_code_point(point);
        const bool expected = is_unicode_white_space(point);
        const bool before = parse_key_number(around + QStringLiteral("7")).has_value();
        const bool after = parse_key_number(QStringLiteral("7") + around).has_value();
        // The first wrong point is named as U+ followed by four lower-case hex digits, for example
        // U+00a0.
        if (before != expected || after != expected)
            QFAIL(qPrintable(QStringLiteral("U+%1 is handled wrongly").arg(point, 4, 16, QLatin1Char('0'))));
    }
}

QTEST_GUILESS_MAIN(TestKeyNumberParser)
#include "test_key_number_parser.moc"
