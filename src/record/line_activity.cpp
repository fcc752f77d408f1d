// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/line_activity.h"

#include "record/record.h"

QList<ViewIndex> view_indexes()
{
    // The stations and the newest row of each; a programmer's last pass and
    // the failures after it. The programmers' two hold only the rows of their
    // results: an index of every row that begins with station and programmer
    // would draw SQLite's summary (grouped by them) into reading it whole,
    // where the time's index reads today's rows alone.
    return {{QStringLiteral("record_rows_station_time"), QStringLiteral("station, time_utc"), QString()},
            {QStringLiteral("record_rows_programmer_passed"), QStringLiteral("station, serial_number, id"),
             QStringLiteral("result = 'passed'")},
            {QStringLiteral("record_rows_programmer_failed"), QStringLiteral("station, serial_number, id"),
             QStringLiteral("result IN ('failed', 'interrupted')")}};
}

QString ViewIndex::statement() const
{
    const QString statement = QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON record_rows (%2)").arg(name, columns);
    return rows.isEmpty() ? statement : statement + QStringLiteral(" WHERE ") + rows;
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

QList<FailureRun> Record::failure_runs(const QList<ProgrammerName>&)
{
    refuse(shown_name());
}
