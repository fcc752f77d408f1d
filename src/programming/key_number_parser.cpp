// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/key_number_parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

std::vector<uint> code_points(const QString& line)
{
    std::vector<uint> points;
    points.reserve(static_cast<std::size_t>(line.size()));
    const int size = line.size();
    for (int i = 0; i < size; ++i) {
        const QChar unit = line.at(i);
        if (unit.isHighSurrogate() && i + 1 < size && line.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(unit, line.at(i + 1)));
            ++i;
        } else {
            // A lone surrogate stays a surrogate code point, which nothing below accepts.
            points.push_back(unit.unicode());
        }
    }
    return points;
}

// Digits of other scripts become ASCII digits so that one ASCII grammar and
// one conversion serve every script. Only decimal digits (category Nd) count:
// QChar::digitValue alone would also give values to superscripts and circled
// numbers, which are not digits of a numeral.
std::optional<std::string> ascii_numeral(const QString& line)
{
    const std::vector<uint> points = code_points(line);
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && QChar::isSpace(points[first]))
        ++first;
    while (last > first && QChar::isSpace(points[last - 1]))
        --last;

    std::string numeral;
    numeral.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const uint point = points[i];
        if (point < 0x80) {
            numeral.push_back(static_cast<char>(point));
            continue;
        }
        const int digit = QChar::isDigit(point) ? QChar::digitValue(point) : -1;
        if (digit < 0 || digit > 9)
            return std::nullopt;
        numeral.push_back(static_cast<char>('0' + digit));
    }
    return numeral;
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word)
{
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != lower_word[i])
            return false;
    }
    return true;
}

// Takes a run of digits starting at `pos`, dropping the single underscores
// that may stand between two digits. An underscore anywhere else is left in
// place, where the rest of the grammar rejects it.
std::string take_digits(std::string_view text, std::size_t& pos)
{
    std::string digits;
    while (pos < text.size()) {
        if (is_ascii_digit(text[pos])) {
            digits.push_back(text[pos]);
            ++pos;
        } else if (text[pos] == '_' && !digits.empty() && pos + 1 < text.size() && is_ascii_digit(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return digits;
}

// A decimal numeral split into its parts, underscores already dropped.
struct DecimalParts {
    std::string whole;
    std::string fraction;
    bool exponent_negative = false;
    std::string exponent;
};

std::optional<DecimalParts> split_decimal(std::string_view text)
{
    DecimalParts parts;
    std::size_t pos = 0;
    parts.whole = take_digits(text, pos);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        parts.fraction = take_digits(text, pos);
    }
    if (parts.whole.empty() && parts.fraction.empty())
        return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            parts.exponent_negative = text[pos] == '-';
            ++pos;
        }
        parts.exponent = take_digits(text, pos);
        if (parts.exponent.empty())
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    return parts;
}

// std::from_chars leaves the value alone when it does not fit a double; the
// nearest double is then an infinity for a magnitude of at least 1 and zero
// for a smaller one. The magnitude's decimal order settles which, so the
// exponent only needs to be read up to a saturating bound.
double out_of_range_value(const DecimalParts& parts)
{
    const std::string digits = parts.whole + parts.fraction;
    const std::size_t first_nonzero = digits.find_first_not_of('0');
    if (first_nonzero == std::string::npos)
        return 0.0;
    constexpr long long exponent_cap = 1'000'000'000'000LL;
    long long exponent = 0;
    for (const char c : parts.exponent) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > exponent_cap) {
            exponent = exponent_cap;
            break;
        }
    }
    if (parts.exponent_negative)
        exponent = -exponent;
    const long long order =
        static_cast<long long>(parts.whole.size()) - static_cast<long long>(first_nonzero) + exponent;
    return order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

std::optional<double> decimal_value(const DecimalParts& parts)
{
    std::string plain = parts.whole.empty() ? std::string("0") : parts.whole;
    if (!parts.fraction.empty())
        plain += '.' + parts.fraction;
    if (!parts.exponent.empty())
        plain += (parts.exponent_negative ? "e-" : "e") + parts.exponent;

    double value = 0.0;
    const char* end = plain.data() + plain.size();
    const std::from_chars_result result = std::from_chars(plain.data(), end, value, std::chars_format::general);
    if (result.ptr != end)
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range)
        return out_of_range_value(parts);
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}

std::optional<double> unsigned_value(std::string_view text)
{
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(text, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    const std::optional<DecimalParts> parts = split_decimal(text);
    if (!parts)
        return std::nullopt;
    return decimal_value(*parts);
}

} // namespace

std::optional<double> parse_key_number(const QString& line)
{
    const std::optional<std::string> numeral = ascii_numeral(line);
    if (!numeral || numeral->empty())
        return std::nullopt;
    std::string_view text = *numeral;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::optional<double> magnitude = unsigned_value(text);
    if (!magnitude)
        return std::nullopt;
    // Rounding is symmetric about zero, so the sign applies after conversion; -0 stays -0.
    return negative ? -*magnitude : *magnitude;
}
