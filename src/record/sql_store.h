// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include "record/record.h"

// The record's tables and statements, one schema for SQLite and PostgreSQL
// where the two allow it. Every function runs on the thread that owns `db` and
// throws a RecordError naming `shown` on failure.
namespace sql_store {

enum class Dialect { sqlite, postgresql };

// The schema this program writes and reads. Version 2 knows the result
// `interrupted`, version 3 the job a row was burnt for (job_sha256, lot,
// label) and the programmer's firmware_version; a record of version 1 or 2 is
// brought to 3 when opened, one of any other version is refused rather than
// guessed at.
constexpr int schema_version = 3;

// Creates the tables when missing, or brings an earlier version's to this
// version, in one transaction that concurrent openers wait for, and checks
// the schema version.
void prepare_schema(QSqlDatabase& db, Dialect dialect, const QString& shown);

// Writes the row under `uid`: a new row, or the finish of a row already there.
// A "started" row never overwrites a finished one, so a replay is harmless.
void upsert_row(QSqlDatabase& db, Dialect dialect, const QString& shown, const QString& uid, const RecordRow& row);

// The rows `filter` lets through, oldest first (time, then arrival), filtered by the database.
QList<StoredRow> read_rows(QSqlDatabase& db, Dialect dialect, const QString& shown, const RowFilter& filter);

// Record::close_unfinished() in one transaction.
QList<StoredRow> close_unfinished(QSqlDatabase& db, Dialect dialect, const QString& shown, const QString& station,
                                  const QString& serial_number, const QString& except_run_id);

struct SpooledRow {
    qint64 id = 0;
    StoredRow stored;
};
// The first `limit` rows in the order they arrived, with their ids.
QList<SpooledRow> read_first_rows(QSqlDatabase& db, Dialect dialect, const QString& shown, int limit);
// Removes the rows with an id up to `last_id`.
void delete_rows_through(QSqlDatabase& db, const QString& shown, qint64 last_id);
int count_rows(QSqlDatabase& db, const QString& shown);

QList<SummaryLine> summary(QSqlDatabase& db, Dialect dialect, const QString& shown, const RowFilter& filter,
                           SummaryGrouping grouping);

// Record::quota_count(): one statement, so one moment of the record.
QuotaCount quota_count(QSqlDatabase& db, Dialect dialect, const QString& shown, const QString& job_sha256,
                       const QString& lot, const QDateTime& live_since_utc);

// Record::begin_within_quota(): the count and, below `quota`, the started
// `row` written under `uid`, in one transaction that every other count of
// the same job and lot waits for (SQLite's write lock, or a PostgreSQL
// advisory lock of the job and lot). True when the row was begun; `count` as
// it stands at the commit, the begun row among those under way.
bool begin_within_quota(QSqlDatabase& db, Dialect dialect, const QString& shown, const QString& uid,
                        const RecordRow& row, int quota, const QDateTime& live_since_utc, QuotaCount& count);

// The row's columns as every SELECT of rows names them (row_uid first), and
// the row read back from `q` at column `first`.
QString selected_columns(Dialect dialect);
StoredRow row_from(const QSqlQuery& q, int first);

RecordTotals totals_since(QSqlDatabase& db, Dialect dialect, const QString& shown, const QDateTime& since_utc,
                          const QString& station, const QString& key_file_sha256, const QString& command);

// Runs one statement without parameters; a RecordError with `what` and the
// database's reason when it fails.
void exec(QSqlDatabase& db, const QString& statement, const QString& shown, const QString& what);

// The database's reason for the last failure, on one line.
QString reason_of(const QSqlError& error);

// SQLITE_BUSY or SQLITE_LOCKED: another writer held the database past the bound.
bool is_busy(const QSqlError& error);

} // namespace sql_store

namespace sql_store {

// Opens (creating when missing) the SQLite file `path` as connection
// `connection` of this thread: WAL, so that readers never stop a writer and a
// commit is one append; synchronous=FULL, so that a commit is on the disk when
// it returns; a busy wait of `busy_ms` for other writers' locks. Then the schema.
QSqlDatabase open_sqlite(const QString& connection, const QString& path, int busy_ms, const QString& shown);

// Closes and removes a connection of this thread, if there is one.
void remove_connection(const QString& connection);

// A connection name no other record of this process uses.
QString unique_connection_name(const QString& role);

} // namespace sql_store
