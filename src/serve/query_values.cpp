// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/query_values.h"

std::optional<qint64> whole_number(const std::string& text, qint64 least, qint64 most)
{
    // Sixteen digits hold every number JSON carries exactly (up to 2^53).
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Sixteen digits stay below 10^16, far inside qint64, so this never overflows; leading
        // zeros are accepted, "007" giving 7.
        value = value * 10 + (c - '0');
    }
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

std::optional<QString> query_fault(const std::multimap<std::string, std::string>& params,
                                   const std::set<std::string>& names)
{
    for (const auto& [name, value] : params) {
        const QString shown = QString::fromStdString(name);
        // The multimap is walked in name order, so with several faults the alphabetically first
        // name is the one reported.
        if (names.count(name) == 0)
            return QStringLiteral("unknown query value '%1'").arg(shown);
        // "?limit=5&limit=6" is refused instead of letting one of the values silently win.
        if (params.count(name) > 1)
            return QStringLiteral("'%1' given more than once").arg(shown);
    }
    return std::nullopt;
}
