// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/text_table.h"

#include <vector>

QStringList text_table(const QList<QStringList>& rows)
{
    std::vector<int> widths;
    for (const QStringList& row : rows) {
        // Rows may differ in length: widths grows to the longest row seen so far, new columns
        // starting at 0.
        widths.resize(std::max(widths.size(), static_cast<std::size_t>(row.size())), 0);
        for (int i = 0; i < row.size(); ++i)
            widths[std::size_t(i)] = qMax(widths[std::size_t(i)], row[i].size());
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[std::size_t(i)] + 2) : row[i];
        lines << line.trimmed();
    }
    return lines;
}
