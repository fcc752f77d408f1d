// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/line_activity.h"

#include "record/record.h"

QList<ViewIndex> view_indexes()
{
    // The stations and the newest row of each; a programmer's last pass and
    // the failures after it. SQLite ends every index with the row's id,
    // PostgreSQL needs it named.
    return {{QStringLiteral("record_rows_station_time"), QStringLiteral("station, time_utc")},
            {QStringLiteral("record_rows_programmer_result"), QStringLiteral("station, serial_number, result, id")}};
}

QString ViewIndex::statement() const
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON record_rows (%2)").arg(name, columns);
}

namespace {

[[noreturn]] void refuse(const QString& shown)
{
    // A file is read whole for every question: a page asking each second
    // would read it each second.
    throw RecordError(
        QStringLiteral("the record %1 is a file read whole for every question; a live view needs a database record "
                       "(an .sqlite or .db file, or a postgresql:// URL)")
            .arg(shown));
}

} // namespace

QList<NumberedRow> Record::rows_after(qint64, int)
{
    refuse(shown_name());
}

QList<NumberedRow> Record::newest_rows(int)
{
    refuse(shown_name());
}

QList<StationActivity> Record::station_activity()
{
    refuse(shown_name());
}

QList<FailureRun> Record::failure_runs(const QDateTime&)
{
    refuse(shown_name());
}
