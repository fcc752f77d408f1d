// SPDX-License-Identifier: GPL-3.0-or-later
#include "key_text_invariants.h"

#include <cmath>
#include <limits>
#include <optional>

#include <QStringList>
#include <QTextCodec>

#include "programming/key_check.h"
#include "programming/key_file_reader.h"
#include "programming/key_number_parser.h"

namespace {

// Every decoding error must name this file, as checked in decoding_violation.
const QString file_name = QStringLiteral("fuzz.key");

// The low three bits choose one of eight codecs. A null result is reported by the caller.
QTextCodec* codec_for(int selector)
{
    static const char* const names[] = {"UTF-8",    "windows-1251", "KOI8-R",   "IBM866",
                                        "UTF-16LE", "UTF-16BE",     "UTF-32LE", "ISO-8859-1"};
    return QTextCodec::codecForName(names[selector & 7]);
}

// Bits 3 and 4 choose the bound. For example, selector 25 gives codec 25 & 7 = 1 and bound index
// (25 >> 3) & 3 = 3, the int maximum. A bound of 0 accepts only the key 0.
int bound_for(int selector)
{
    constexpr int bounds[] = {kirn_key_max, olva_key_max, 0, std::numeric_limits<int>::max()};
    return bounds[(selector >> 3) & 3];
}

// The lines check_keys judges, each with its LF: a final LF opens no further line.
QStringList key_lines(const QString& text)
{
    // "1\n2" gives "1\n" and "2"; "1\n" gives only "1\n"; an empty text gives no lines.
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        line.append(c);
        if (c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// Equal when both parses are empty, both are NaN (which never compares equal to itself) or both
// hold the same number.
bool same_parse(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    if (std::isnan(*a) || std::isnan(*b))
        return std::isnan(*a) && std::isnan(*b);
    return *a == *b;
}

QString describe(const std::optional<double>& value)
{
    // Seventeen significant digits print any two different doubles differently.
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("nothing");
}

// Every character but the line ends comes through decoding unchanged.
QString without_line_ends(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// A CR LF pair counts once, and a lone CR or lone LF once each. For example, "a\r\nb\rc\n" counts
// 3.
int line_end_count(const QString& text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\r') ||
            (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r'))))
            ++count;
    }
    return count;
}

QString decoding_violation(const QByteArray& bytes, QTextCodec* codec, const KeyFileText& decoded)
{
    // Success and an empty error must go together.
    if (decoded.ok != decoded.error.isEmpty())
        return QStringLiteral("decoding: ok is %1 but the error is '%2'").arg(decoded.ok).arg(decoded.error);
    // A failed decoding is judged only on naming the file.
    if (!decoded.ok)
        return decoded.error.contains(file_name) ? QString()
                                                 : QStringLiteral("decoding: the error does not name the file");
    if (decoded.text.contains(QLatin1Char('\r')))
        return QStringLiteral("decoding: a CR survived");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    // Decodes the same bytes directly, as a reference for the decoder's output.
    const QString plain = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (without_line_ends(plain) != without_line_ends(decoded.text))
        return QStringLiteral("decoding: characters other than line ends changed");
    // Each CR, LF or CR LF of the reference must become exactly one LF.
    if (line_end_count(plain) != decoded.text.count(QLatin1Char('\n')))
        return QStringLiteral("decoding: %1 line ends became %2 LFs")
            .arg(line_end_count(plain))
            .arg(decoded.text.count(QLatin1Char('\n')));
    return {};
}

// The line's value does not depend on its LF nor on added white space.
QString parse_violation(const QString& line)
{
    const std::optional<double> value = parse_key_number(line);
    QString bare = line;
    if (bare.endsWith(QLatin1Char('\n')))
        bare.chop(1);
    if (!same_parse(value, parse_key_number(bare)))
        return QStringLiteral("parse: '%1' reads %2 with its LF, %3 without")
            .arg(bare, describe(value), describe(parse_key_number(bare)));
    // A space and a tab before, and a no-break space and LF after, must all be taken as white
    // space.
    const QString padded = QStringLiteral(" \t") + bare + QStringLiteral("\u00a0\n");
    if (!same_parse(value, parse_key_number(padded)))
        return QStringLiteral("parse: '%1' reads %2, padded with white space %3")
            .arg(bare, describe(value), describe(parse_key_number(padded)));
    return {};
}

bool is_key(const std::optional<double>& value, int bound)
{
    // A key is a finite whole number from 0 to the bound.
    return value && std::isfinite(*value) && std::trunc(*value) == *value && *value >= 0 && *value <= bound;
}

QString expected_failure(const QString& line, const std::optional<double>& value, int bound)
{
    // The failure reasons are tried in this order: unreadable, then not whole (which includes
    // infinities and NaN), then out of range. An empty result means the line is a valid key. The
    // message quotes the line with its LF.
    if (!value)
        return QStringLiteral("Ключ ") + line + QStringLiteral(" некорректен");
    if (!std::isfinite(*value) || std::trunc(*value) != *value)
        return QStringLiteral("Ключ не является целым числом");
    if (*value < 0 || *value > bound)
        return QStringLiteral("Ключ находится не в диапазоне");
    return {};
}

QString check_violation(const QString& text, int bound)
{
    const KeyCheckOutcome outcome = check_keys(text, bound);
    const QStringList lines = key_lines(text);
    // Keys are taken from the front of the lines, at most one per line.
    if (outcome.keys.size() > lines.size())
        return QStringLiteral("check: %1 keys from %2 lines").arg(outcome.keys.size()).arg(lines.size());
    for (int i = 0; i < outcome.keys.size(); ++i) {
        const int key = outcome.keys.at(i);
        if (key < 0 || key > bound)
            return QStringLiteral("check: key %1 outside 0..%2").arg(key).arg(bound);
        const std::optional<double> value = parse_key_number(lines.at(i));
        // Each key must be exactly what its line parses to.
        if (!is_key(value, bound) || *value != key)
            return QStringLiteral("check: line %1 gave key %2 but parses to %3")
                .arg(i + 1)
                .arg(key)
                .arg(describe(value));
        const QString parse = parse_violation(lines.at(i));
        if (!parse.isEmpty())
            return parse;
    }
    // A pass carries no message and takes a key from every line.
    if (outcome.passed) {
        if (!outcome.log_line.isEmpty())
            return QStringLiteral("check: passed with the message '%1'").arg(outcome.log_line);
        if (outcome.keys.size() != lines.size())
            return QStringLiteral("check: passed with %1 keys from %2 lines")
                .arg(outcome.keys.size())
                .arg(lines.size());
        return {};
    }
    // A failure must stop on some line: the first one not taken as a key.
    if (outcome.keys.size() == lines.size())
        return QStringLiteral("check: failed with every line taken as a key");
    const QString bad = lines.at(outcome.keys.size());
    const std::optional<double> value = parse_key_number(bad);
    const QString parse = parse_violation(bad);
    if (!parse.isEmpty())
        return parse;
    const QString expected = expected_failure(bad, value, bound);
    // The line the check stopped on parses as a valid key, so stopping there is itself a
    // violation.
    if (expected.isEmpty())
        return QStringLiteral("check: failed on line %1, which parses to the key %2")
            .arg(outcome.keys.size() + 1)
            .arg(describe(value));
    // The message must match word for word.
    if (outcome.log_line != expected)
        return QStringLiteral("check: message '%1', expected '%2'").arg(outcome.log_line, expected);
    return {};
}

} // namespace

QString key_text_invariant_violation(const QByteArray& input)
{
    // An empty input gives selector 0 and, through mid(1), an empty file.
    const int selector = input.isEmpty() ? 0 : static_cast<unsigned char>(input.at(0));
    const QByteArray bytes = input.mid(1);
    QTextCodec* codec = codec_for(selector);
    if (!codec)
        return QStringLiteral("no codec for selector %1").arg(selector & 7);
    const KeyFileText decoded = decode_key_text(bytes, codec, file_name);
    const QString decoding = decoding_violation(bytes, codec, decoded);
    // A decoding failure that names the file passes, and no keys are checked.
    if (!decoding.isEmpty() || !decoded.ok)
        return decoding;
    return check_violation(decoded.text, bound_for(selector));
}
