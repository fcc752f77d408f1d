// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/key_check.h"

#include <cmath>
#include <optional>

#include "programming/key_number_parser.h"

namespace {

// The verdict on one line: a key, or the message of the first test it fails.
struct LineVerdict {
    int key = 0;
    QString failure;
    KeyLineFault fault = KeyLineFault::none;
};

LineVerdict check_line(const QString& line, int upper_bound)
{
    const std::optional<double> value = parse_key_number(line);
    // The line goes into the message as read, terminator included, so that the
    // operator sees exactly what the file holds.
    if (!value)
        return {0, QStringLiteral("Ключ ") + line + QStringLiteral(" некорректен"), KeyLineFault::unparsable};
    if (!std::isfinite(*value) || std::trunc(*value) != *value)
        return {0, QStringLiteral("Ключ не является целым числом"), KeyLineFault::not_integral};
    if (*value > upper_bound || *value < 0)
        return {0, QStringLiteral("Ключ находится не в диапазоне"), KeyLineFault::out_of_range};
    return {static_cast<int>(*value), QString(), KeyLineFault::none};
}

} // namespace

KeyCheckOutcome check_keys(const QString& text, int upper_bound)
{
    KeyCheckOutcome outcome;
    const int size = text.size();
    int start = 0;
    int number = 0;
    while (start < size) {
        const int terminator = text.indexOf(QLatin1Char('\n'), start);
        const int end = terminator < 0 ? size : terminator + 1;
        ++number;
        const LineVerdict verdict = check_line(text.mid(start, end - start), upper_bound);
        if (!verdict.failure.isEmpty()) {
            outcome.log_line = verdict.failure;
            outcome.line_number = number;
            outcome.line_text = text.mid(start, (terminator < 0 ? size : terminator) - start);
            outcome.fault = verdict.fault;
            return outcome;
        }
        outcome.keys.append(verdict.key);
        start = end;
    }
    outcome.passed = true;
    return outcome;
}
