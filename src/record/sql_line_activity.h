// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "record/line_activity.h"
#include "record/sql_store.h"

// The live view's questions (line_activity.h) in SQL, each answered from an
// index of view_indexes() or the primary key. Every function runs on
// the thread that owns `db` and throws a RecordError naming `shown`.
namespace sql_store {

QList<NumberedRow> read_rows_after(QSqlDatabase& db, Dialect dialect, const QString& shown, qint64 after_id, int limit);
QList<NumberedRow> read_newest_rows(QSqlDatabase& db, Dialect dialect, const QString& shown, int count);
QList<StationActivity> read_station_activity(QSqlDatabase& db, Dialect dialect, const QString& shown);
QList<FailureRun> read_failure_runs(QSqlDatabase& db, Dialect dialect, const QString& shown,
                                    const QList<ProgrammerName>& programmers);

// Makes the indexes of view_indexes() that are missing, each on its
// own; what failed (a role that does not own the table, a build longer than
// the statement timeout), a line each.
QStringList add_missing_view_indexes(QSqlDatabase& db, Dialect dialect, const QString& shown);

} // namespace sql_store
