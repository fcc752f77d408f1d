// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/query_time.h"

QDateTime query_time(const QString& text, bool end_of_day)
{
    // Qt's ISO date reading takes a date and time for its date alone.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid())
        return (end_of_day ? date.addDays(1) : date).startOfDay().toUTC();
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    return at.isValid() ? at.toUTC() : QDateTime();
}
