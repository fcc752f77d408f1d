// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's questions, on the record's worker like every other.
#include "record/sql_line_activity.h"
#include "record/sql_record.h"

// The caller's values are copied into the request; the rows come from reading_database(), after
// `after_id` and at most `limit` of them.
QList<NumberedRow> SqlRecord::rows_after(qint64 after_id, int limit)
{
    const QString shown = shown_name();
    return call<QList<NumberedRow>>([this, shown, after_id, limit] {
        QSqlDatabase db = reading_database();
        return sql_store::read_rows_after(db, dialect_, shown, after_id, limit);
    });
}

// The `count` newest rows are read, from the same database the other questions use.
QList<NumberedRow> SqlRecord::newest_rows(int count)
{
    const QString shown = shown_name();
    return call<QList<NumberedRow>>([this, shown, count] {
        QSqlDatabase db = reading_database();
        return sql_store::read_newest_rows(db, dialect_, shown, count);
    });
}

// There are no arguments besides the name, which is read here on the caller's thread.
QList<StationActivity> SqlRecord::station_activity()
{
    const QString shown = shown_name();
    return call<QList<StationActivity>>([this, shown] {
        QSqlDatabase db = reading_database();
        return sql_store::read_station_activity(db, dialect_, shown);
    });
}

// The programmer list is copied into the request, because the request may outlive this call.
QList<FailureRun> SqlRecord::failure_runs(const QList<ProgrammerName>& programmers)
{
    const QString shown = shown_name();
    return call<QList<FailureRun>>([this, shown, programmers] {
        QSqlDatabase db = reading_database();
        return sql_store::read_failure_runs(db, dialect_, shown, programmers);
    });
}

// Each index that could not be made comes back as one line of the list; no error is thrown for it.
QStringList SqlRecord::add_view_indexes()
{
    const QString shown = shown_name();
    return call<QStringList>([this, shown] {
        QSqlDatabase db = reading_database();
        return sql_store::add_missing_view_indexes(db, dialect_, shown);
    });
}
