// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/counted.h"

// Joins the count and the singular noun only for exactly 1; 0 and negatives take the plural.
QString counted(qint64 count, const QString& one, const QString& many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}
