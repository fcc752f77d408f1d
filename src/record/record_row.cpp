// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_row.h"

#include <QUuid>

// The switch names all four results; the empty string after it is reached only by a value outside
// the enum.
QString record_result_name(RecordResult result)
{
    switch (result) {
    case RecordResult::started:
        return QStringLiteral("started");
    case RecordResult::passed:
        return QStringLiteral("passed");
    case RecordResult::failed:
        return QStringLiteral("failed");
    case RecordResult::interrupted:
        return QStringLiteral("interrupted");
    }
    return QString();
}

// Parses by trying each result's own name, so the names written and the names read cannot drift
// apart; any other text, a different case included, gives nothing.
std::optional<RecordResult> record_result_from_name(const QString& name)
{
    for (RecordResult r :
         {RecordResult::started, RecordResult::passed, RecordResult::failed, RecordResult::interrupted}) {
        if (record_result_name(r) == name)
            return r;
    }
    return std::nullopt;
}

QString record_time_text(const QDateTime& time)
{
    // A time at 08:30:00.25 at +02:00 becomes "2024-05-01T06:30:00.250Z": always UTC, always three
    // digits of milliseconds.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QDateTime record_time_from_text(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that does not parse stays an invalid time instead of being converted.
    return t.isValid() ? t.toUTC() : t;
}

QString new_row_uid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
