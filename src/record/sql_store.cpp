// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/sql_store.h"

#include <algorithm>
#include <tuple>

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QTimeZone>
#include <QVariant>
#include <QtEndian>

#include "record/summary_groups.h"

namespace sql_store {

namespace {

// The row's columns after id and row_uid as version 2 had them.
const QStringList version_2_columns = {
    QStringLiteral("run_id"),        QStringLiteral("time_utc"),        QStringLiteral("command"),
    QStringLiteral("port"),          QStringLiteral("serial_number"),   QStringLiteral("chip"),
    QStringLiteral("key_file"),      QStringLiteral("key_file_sha256"), QStringLiteral("result"),
    QStringLiteral("reason"),        QStringLiteral("duration_ms"),     QStringLiteral("station"),
    QStringLiteral("operator_name"), QStringLiteral("program_version")};

// What version 3 added: the job a chip was burnt for, and the programmer's firmware.
const QStringList job_columns = {QStringLiteral("job_sha256"), QStringLiteral("lot"), QStringLiteral("label"),
                                 QStringLiteral("firmware_version")};

// The row's columns after id and row_uid, in the order every statement names them.
const QStringList row_columns = version_2_columns + job_columns;

// PostgreSQL keeps the time as timestamptz, which its users can compute with;
// SQLite has no time type, and its ISO text in one shape sorts as the times do.
QString time_parameter(Dialect d)
{
    return d == Dialect::postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?");
}

QString time_column(Dialect d)
{
    // Converted on the server, so that no session time zone or driver parsing
    // stands between the stored instant and its text.
    return d == Dialect::postgresql
               ? QStringLiteral("to_char(time_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
               : QStringLiteral("time_utc");
}

} // namespace

// `row_uid` comes first, then the columns in row_columns order, which is the order row_from()
// reads them. On PostgreSQL, time_utc is replaced by its text expression.
QString selected_columns(Dialect d)
{
    QStringList columns{QStringLiteral("row_uid")};
    for (const QString& c : row_columns)
        columns << (c == QLatin1String("time_utc") ? time_column(d) : c);
    return columns.join(QStringLiteral(", "));
}

namespace {

// NOT NULL columns take an empty text, never a null one.
QVariant text_value(const QString& text)
{
    // A null QString becomes an empty one, so a missing field never meets a NOT NULL column as a
    // SQL NULL.
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

[[noreturn]] void fail(const QString& shown, const QString& what, const QSqlError& error)
{
    // A busy or locked error gets its own message, without the driver's text, since the only cause
    // worth telling is the other writer.
    if (is_busy(error))
        throw RecordError(
            QStringLiteral("the record %1 stayed locked by another writer past the wait bound: %2").arg(shown, what));
    throw RecordError(QStringLiteral("the record %1: %2: %3").arg(shown, what, reason_of(error)));
}

QSqlQuery prepared(QSqlDatabase& db, const QString& statement, const QString& shown, const QString& what)
{
    QSqlQuery q(db);
    // The results are read once and in order, so Qt need not keep the rows already passed.
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        fail(shown, what, q.lastError());
    return q;
}

void run(QSqlQuery& q, const QString& shown, const QString& what)
{
    // Any failure of execution, whether of binding or of the statement, is thrown through fail()
    // with the statement's own error.
    if (!q.exec())
        fail(shown, what, q.lastError());
}

} // namespace

// This reads 19 values from `first` on, in selected_columns() order: row_uid and then the 18 row
// columns. A result name not recognised reads as `started`, and a new column must be added here
// and in row_columns alike.
StoredRow row_from(const QSqlQuery& q, int first)
{
    StoredRow s;
    int i = first;
    s.row_uid = q.value(i++).toString();
    RecordRow& r = s.row;
    r.run_id = q.value(i++).toString();
    r.time_utc = record_time_from_text(q.value(i++).toString());
    r.command = q.value(i++).toString();
    r.port = q.value(i++).toString();
    r.serial_number = q.value(i++).toString();
    r.chip = q.value(i++).toString();
    r.key_file = q.value(i++).toString();
    r.key_file_sha256 = q.value(i++).toString();
    r.result = record_result_from_name(q.value(i++).toString()).value_or(RecordResult::started);
    r.reason = q.value(i++).toString();
    r.duration_ms = q.value(i++).toDouble();
    r.station = q.value(i++).toString();
    r.operator_name = q.value(i++).toString();
    r.program_version = q.value(i++).toString();
    r.job_sha256 = q.value(i++).toString();
    r.lot = q.value(i++).toString();
    r.label = q.value(i++).toString();
    r.firmware_version = q.value(i++).toString();
    return s;
}

namespace {

// Its own error is ignored: it runs inside catch blocks, and the exception already thrown is the
// one that goes on.
void rollback_quietly(QSqlDatabase& db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("ROLLBACK"));
}

// A filter as a WHERE clause of bound values.
struct Conditions {
    QString where;
    QVariantList values;

    // The values are bound in the order the terms were added, which matches the `?` placeholders
    // of `where` from left to right.
    void bind(QSqlQuery& q) const
    {
        for (const QVariant& v : values)
            q.addBindValue(v);
    }
};

Conditions conditions_of(Dialect d, const RowFilter& filter)
{
    // `1 = 1` keeps the WHERE clause valid for an empty filter. For example, a filter of station
    // "A" and a since time gives "1 = 1 AND time_utc >= ? AND station = ?" with values [since
    // text, "A"].
    QStringList terms{QStringLiteral("1 = 1")};
    Conditions c;
    if (filter.since_utc.isValid()) {
        terms << QStringLiteral("time_utc >= %1").arg(time_parameter(d));
        c.values << record_time_text(filter.since_utc);
    }
    if (filter.until_utc.isValid()) {
        terms << QStringLiteral("time_utc < %1").arg(time_parameter(d));
        c.values << record_time_text(filter.until_utc);
    }
    if (!filter.station.isEmpty()) {
        terms << QStringLiteral("station = ?");
        c.values << filter.station;
    }
    if (!filter.command.isEmpty()) {
        terms << QStringLiteral("command = ?");
        c.values << filter.command;
    }
    if (!filter.lot.isEmpty()) {
        terms << QStringLiteral("lot = ?");
        c.values << filter.lot;
    }
    if (!filter.job_sha256.isEmpty()) {
        terms << QStringLiteral("job_sha256 = ?");
        c.values << filter.job_sha256;
    }
    c.where = terms.join(QStringLiteral(" AND "));
    return c;
}

QString result_check()
{
    // The check is named so that a later migration can drop it by this name on PostgreSQL.
    return QStringLiteral("CONSTRAINT record_rows_result_check "
                          "CHECK (result IN ('started', 'passed', 'failed', 'interrupted'))");
}

// The rows of earlier versions have no job: an empty text, as a row without one has.
QStringList job_column_definitions()
{
    // Every job column gets a default, so rows copied or altered from an earlier version take ''
    // instead of failing NOT NULL.
    QStringList definitions;
    for (const QString& c : job_columns)
        definitions << QStringLiteral("%1 TEXT NOT NULL DEFAULT ''").arg(c);
    return definitions;
}

QString rows_table_statement(Dialect d, const QString& table)
{
    // Both kinds of id are assigned by the database on insert and grow with each row; the ORDER BY
    // id clauses used as tie-breakers rely on them.
    const QString id_type =
        d == Dialect::postgresql ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString time_type = d == Dialect::postgresql ? QStringLiteral("TIMESTAMPTZ") : QStringLiteral("TEXT");
    const QString real_type = d == Dialect::postgresql ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    // The columns follow row_columns, with the job columns last, which is the order
    // migrate_from_version_1() relies on when it copies only version 2's columns.
    return QStringLiteral("CREATE TABLE %1 ("
                          "id %2, "
                          "row_uid TEXT NOT NULL UNIQUE, "
                          "run_id TEXT NOT NULL, "
                          "time_utc %3 NOT NULL, "
                          "command TEXT NOT NULL, "
                          "port TEXT NOT NULL, "
                          "serial_number TEXT NOT NULL, "
                          "chip TEXT NOT NULL, "
                          "key_file TEXT NOT NULL, "
                          "key_file_sha256 TEXT NOT NULL, "
                          "result TEXT NOT NULL %4, "
                          "reason TEXT NOT NULL, "
                          "duration_ms %5 NOT NULL, "
                          "station TEXT NOT NULL, "
                          "operator_name TEXT NOT NULL, "
                          "program_version TEXT NOT NULL, "
                          "%6)")
        .arg(table, id_type, time_type, result_check(), real_type, job_column_definitions().join(QStringLiteral(", ")));
}

// What close_unfinished() looks for at every port's opening: the few started
// rows, not the whole table.
QString unfinished_index_statement()
{
    return QStringLiteral("CREATE INDEX record_rows_unfinished ON record_rows (station, serial_number) "
                          "WHERE result = 'started'");
}

// A quota's count at every chip's start: its job's passed burns and those
// under way, read from the index alone.
QString quota_index_statement()
{
    return QStringLiteral("CREATE INDEX record_rows_quota ON record_rows (job_sha256, lot, result, command, time_utc)");
}

void create_rows_indexes(QSqlDatabase& db, const QString& shown, const QString& what)
{
    // These index names are fixed, so each CREATE fails if the index already exists. They run only
    // on a new table, or after the old table and its indexes were dropped.
    exec(db, QStringLiteral("CREATE INDEX record_rows_time ON record_rows (time_utc)"), shown, what);
    exec(db, QStringLiteral("CREATE INDEX record_rows_station_key ON record_rows (station, key_file_sha256, time_utc)"),
         shown, what);
    exec(db, unfinished_index_statement(), shown, what);
    exec(db, quota_index_statement(), shown, what);
    for (const ViewIndex& index : view_indexes())
        exec(db, index.statement(), shown, what);
}

// Version 2 knew no job: its rows get the job's columns, empty.
void add_job_columns(QSqlDatabase& db, const QString& shown, const QString& what)
{
    // The columns are added one statement each, then the quota index, which needs the new
    // job_sha256 and lot columns.
    for (const QString& definition : job_column_definitions())
        exec(db, QStringLiteral("ALTER TABLE record_rows ADD COLUMN %1").arg(definition), shown, what);
    exec(db, quota_index_statement(), shown, what);
}

// Version 1 knew no `interrupted` result either: its check refuses the word.
void migrate_from_version_1(QSqlDatabase& db, Dialect d, const QString& shown, const QString& what)
{
    // The constraint is dropped and re-added by name, so the new check admits `interrupted`.
    if (d == Dialect::postgresql) {
        // Version 1 let the server name the column's check; it names it so.
        exec(db, QStringLiteral("ALTER TABLE record_rows DROP CONSTRAINT IF EXISTS record_rows_result_check"), shown,
             what);
        exec(db, QStringLiteral("ALTER TABLE record_rows ADD %1").arg(result_check()), shown, what);
        // Then the unfinished index is made and the job columns are added, bringing PostgreSQL to
        // the shape a new table has.
        exec(db, unfinished_index_statement(), shown, what);
        add_job_columns(db, shown, what);
    } else {
        // SQLite cannot change a check: the table is made again, ids and all,
        // in this version's shape.
        const QString columns = QStringLiteral("id, row_uid, ") + version_2_columns.join(QStringLiteral(", "));
        exec(db, rows_table_statement(d, QStringLiteral("record_rows_next")), shown, what);
        exec(db,
             QStringLiteral("INSERT INTO record_rows_next (%1) SELECT %1 FROM record_rows ORDER BY id").arg(columns),
             shown, what);
        // The old table is dropped before the rename and the new indexes, because dropping it also
        // frees its index names for create_rows_indexes().
        exec(db, QStringLiteral("DROP TABLE record_rows"), shown, what);
        exec(db, QStringLiteral("ALTER TABLE record_rows_next RENAME TO record_rows"), shown, what);
        create_rows_indexes(db, shown, what);
    }
}

// Brings the tables of an earlier version to this one. Run inside
// prepare_schema()'s transaction, so that a second opener waits and then
// finds this version.
void migrate_from(QSqlDatabase& db, Dialect d, const QString& shown, int version)
{
    const QString what =
        QStringLiteral("cannot bring its tables from schema version %1 to %2").arg(version).arg(schema_version);
    // Any version passed here other than 1 is treated as version 2, and prepare_schema() passes
    // only 1 or 2.
    if (version == 1)
        migrate_from_version_1(db, d, shown, what);
    else
        add_job_columns(db, shown, what);
    // The version is raised in the same transaction as the changes, so a failure leaves both the
    // tables and the version as they were.
    exec(db, QStringLiteral("UPDATE vostrel_meta SET value = '%1' WHERE key = 'schema_version'").arg(schema_version),
         shown, what);
}

} // namespace

QString reason_of(const QSqlError& error)
{
    // The database's own words; Qt's ("Unable to connect") only when there are none.
    const QString text = error.databaseText().trimmed();
    // simplified() folds line breaks and runs of spaces, so a multi-line server message fits on
    // one line.
    return (text.isEmpty() ? error.driverText() : text).simplified();
}

bool is_busy(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    // These two native codes are the ones fail() and open_sqlite() treat as another writer holding
    // the lock.
    return code == QLatin1String("5") || code == QLatin1String("6");
}

void exec(QSqlDatabase& db, const QString& statement, const QString& shown, const QString& what)
{
    // The statement is executed once, unprepared, and used for fixed statements with no bound
    // values.
    QSqlQuery q(db);
    if (!q.exec(statement))
        fail(shown, what, q.lastError());
}

void prepare_schema(QSqlDatabase& db, Dialect d, const QString& shown)
{
    const QString what = QStringLiteral("cannot prepare its tables");
    // Two stations starting at once must not both create the tables: SQLite's
    // immediate transaction and PostgreSQL's transaction-scoped advisory lock
    // make the second wait, then find them.
    if (d == Dialect::sqlite) {
        exec(db, QStringLiteral("BEGIN IMMEDIATE"), shown, what);
    } else {
        exec(db, QStringLiteral("BEGIN"), shown, what);
        // The advisory lock is released at COMMIT or ROLLBACK, so it guards exactly this
        // transaction.
        exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(5634219087)"), shown, what);
    }
    try {
        // Even the meta table is created under the lock, so two first openers do not race to make
        // it.
        exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS vostrel_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
             shown, what);
        QSqlQuery version(db);
        if (!version.exec(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'")))
            fail(shown, what, version.lastError());
        if (version.next()) {
            const QString found = version.value(0).toString();
            // The read is finished before migrating, so its open statement does not hold the table
            // while the migration changes or drops it.
            version.finish();
            if (found == QLatin1String("1") || found == QLatin1String("2"))
                migrate_from(db, d, shown, found.toInt());
            else if (found != QString::number(schema_version))
                throw RecordError(QStringLiteral("the record %1 has schema version %2; this program knows version %3")
                                      .arg(shown, found)
                                      .arg(schema_version));
        } else {
            // A rows table with no version row is of unknown shape, so it is refused rather than
            // adopted or overwritten.
            if (db.tables().contains(QStringLiteral("record_rows")))
                throw RecordError(
                    QStringLiteral("the record %1 holds a table record_rows without a schema version").arg(shown));
            exec(db, rows_table_statement(d, QStringLiteral("record_rows")), shown, what);
            create_rows_indexes(db, shown, what);
            exec(db,
                 QStringLiteral("INSERT INTO vostrel_meta (key, value) VALUES ('schema_version', '%1')")
                     .arg(schema_version),
                 shown, what);
        }
        // COMMIT is inside the try, so a failing commit also rolls back before the error goes on.
        exec(db, QStringLiteral("COMMIT"), shown, what);
    } catch (...) {
        rollback_quietly(db);
        throw;
    }
}

// This inserts a new uid. An existing uid is updated only when the new result is final, so a
// repeated `started` write never undoes a finished row.
void upsert_row(QSqlDatabase& db, Dialect d, const QString& shown, const QString& uid, const RecordRow& row)
{
    QStringList placeholders;
    QStringList updates;
    for (const QString& c : row_columns) {
        // The row has 19 placeholders, uid and the 18 columns, bound below in row_columns order.
        placeholders << (c == QLatin1String("time_utc") ? time_parameter(d) : QStringLiteral("?"));
        updates << QStringLiteral("%1 = excluded.%1").arg(c);
    }
    const QString statement =
        QStringLiteral("INSERT INTO record_rows (row_uid, %1) VALUES (?, %2) "
                       "ON CONFLICT (row_uid) DO UPDATE SET %3 WHERE excluded.result <> 'started'")
            .arg(row_columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")),
                 updates.join(QStringLiteral(", ")));
    const QString what = QStringLiteral("cannot write a row");
    QSqlQuery q = prepared(db, statement, shown, what);
    q.addBindValue(uid);
    q.addBindValue(text_value(row.run_id));
    // The time is bound as text; on PostgreSQL the CAST in time_parameter() turns it into
    // timestamptz.
    q.addBindValue(record_time_text(row.time_utc));
    q.addBindValue(text_value(row.command));
    q.addBindValue(text_value(row.port));
    q.addBindValue(text_value(row.serial_number));
    q.addBindValue(text_value(row.chip));
    q.addBindValue(text_value(row.key_file));
    q.addBindValue(text_value(row.key_file_sha256));
    q.addBindValue(record_result_name(row.result));
    q.addBindValue(text_value(row.reason));
    q.addBindValue(row.duration_ms);
    q.addBindValue(text_value(row.station));
    q.addBindValue(text_value(row.operator_name));
    q.addBindValue(text_value(row.program_version));
    q.addBindValue(text_value(row.job_sha256));
    q.addBindValue(text_value(row.lot));
    q.addBindValue(text_value(row.label));
    q.addBindValue(text_value(row.firmware_version));
    run(q, shown, what);
}

QList<StoredRow> read_rows(QSqlDatabase& db, Dialect d, const QString& shown, const RowFilter& filter)
{
    const QString what = QStringLiteral("cannot read its rows");
    const Conditions c = conditions_of(d, filter);
    // The rows are sorted by the stored time, with id breaking ties between equal times.
    QSqlQuery q = prepared(db,
                           QStringLiteral("SELECT %1 FROM record_rows WHERE %2 ORDER BY record_rows.time_utc, id")
                               .arg(selected_columns(d), c.where),
                           shown, what);
    c.bind(q);
    run(q, shown, what);
    QList<StoredRow> rows;
    while (q.next())
        rows << row_from(q, 0);
    return rows;
}

QList<StoredRow> close_unfinished(QSqlDatabase& db, Dialect d, const QString& shown, const QString& station,
                                  const QString& serial_number, const QString& except_run_id)
{
    const QString what = QStringLiteral("cannot close the unfinished rows of programmer %1").arg(serial_number);
    const QString unfinished =
        QStringLiteral("result = 'started' AND station = ? AND serial_number = ? AND run_id <> ?");
    const QString closing = QStringLiteral("UPDATE record_rows SET result = 'interrupted', reason = 'process_ended' "
                                           "WHERE ") +
                            unfinished;
    QList<StoredRow> rows;
    if (d == Dialect::postgresql) {
        // One statement: the rows it closes are the rows it hands back.
        QSqlQuery q = prepared(db,
                               QStringLiteral("WITH closed AS (%1 RETURNING *) SELECT %2 FROM closed "
                                              "ORDER BY closed.time_utc, closed.id")
                                   .arg(closing, selected_columns(d)),
                               shown, what);
        q.addBindValue(text_value(station));
        q.addBindValue(text_value(serial_number));
        q.addBindValue(text_value(except_run_id));
        run(q, shown, what);
        while (q.next())
            rows << row_from(q, 0);
        return rows;
    }
    // The write lock from the first statement on: no row changes between the
    // reading and the closing.
    exec(db, QStringLiteral("BEGIN IMMEDIATE"), shown, what);
    try {
        QSqlQuery read = prepared(db,
                                  QStringLiteral("SELECT %1 FROM record_rows WHERE %2 ORDER BY time_utc, id")
                                      .arg(selected_columns(d), unfinished),
                                  shown, what);
        read.addBindValue(text_value(station));
        read.addBindValue(text_value(serial_number));
        read.addBindValue(text_value(except_run_id));
        run(read, shown, what);
        while (read.next()) {
            StoredRow s = row_from(read, 0);
            // Each row read is changed in memory to what the UPDATE below writes, so both dialects
            // hand back the same values.
            s.row.result = RecordResult::interrupted;
            s.row.reason = QStringLiteral("process_ended");
            rows << s;
        }
        // The read is finished before the UPDATE runs on the same rows.
        read.finish();
        QSqlQuery close = prepared(db, closing, shown, what);
        close.addBindValue(text_value(station));
        close.addBindValue(text_value(serial_number));
        close.addBindValue(text_value(except_run_id));
        run(close, shown, what);
        // The read and the update commit together, so another writer cannot add or close a started
        // row between them.
        exec(db, QStringLiteral("COMMIT"), shown, what);
    } catch (...) {
        rollback_quietly(db);
        throw;
    }
    return rows;
}

QList<SpooledRow> read_first_rows(QSqlDatabase& db, Dialect d, const QString& shown, int limit)
{
    const QString what = QStringLiteral("cannot read its rows");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // `limit` is put into the statement as an integer, not bound, and the rows come in id order.
    if (!q.exec(
            QStringLiteral("SELECT id, %1 FROM record_rows ORDER BY id LIMIT %2").arg(selected_columns(d)).arg(limit)))
        fail(shown, what, q.lastError());
    QList<SpooledRow> rows;
    while (q.next())
        rows << SpooledRow{q.value(0).toLongLong(), row_from(q, 1)};
    return rows;
}

void delete_rows_through(QSqlDatabase& db, const QString& shown, qint64 last_id)
{
    const QString what = QStringLiteral("cannot remove sent rows");
    // Every row with an id up to and including `last_id` is removed, whatever its result.
    QSqlQuery q = prepared(db, QStringLiteral("DELETE FROM record_rows WHERE id <= ?"), shown, what);
    q.addBindValue(last_id);
    run(q, shown, what);
}

int count_rows(QSqlDatabase& db, const QString& shown)
{
    const QString what = QStringLiteral("cannot count its rows");
    QSqlQuery q(db);
    // A failed query and a query with no result row are both reported as failures.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM record_rows")) || !q.next())
        fail(shown, what, q.lastError());
    return q.value(0).toInt();
}

namespace {

// The zone this program's local time is in, by the name the server's time
// zone database knows it by ("Europe/Berlin"), or as TZ gives it.
QString local_zone_name()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

// The names of a summary's group, each a column (or the day, computed), in
// the order SummaryLine names them, and where each goes.
struct GroupName {
    QString expression;
    // This is a pointer to the SummaryLine member that the group's column fills.
    QString SummaryLine::*field;
};

QList<GroupName> group_names(Dialect d, SummaryGrouping grouping, QVariantList& values)
{
    switch (grouping) {
    case SummaryGrouping::station_and_programmer:
        return {{QStringLiteral("station"), &SummaryLine::station},
                {QStringLiteral("serial_number"), &SummaryLine::serial_number}};
    case SummaryGrouping::station:
        return {{QStringLiteral("station"), &SummaryLine::station}};
    case SummaryGrouping::programmer:
        return {{QStringLiteral("serial_number"), &SummaryLine::serial_number}};
    case SummaryGrouping::lot:
        return {{QStringLiteral("lot"), &SummaryLine::lot}};
    case SummaryGrouping::job:
        return {{QStringLiteral("lot"), &SummaryLine::lot},
                {QStringLiteral("job_sha256"), &SummaryLine::job_sha256},
                {QStringLiteral("label"), &SummaryLine::label}};
    case SummaryGrouping::operator_name:
        return {{QStringLiteral("operator_name"), &SummaryLine::operator_name}};
    case SummaryGrouping::day:
        // The day in this program's local time, as summary_day() has it:
        // SQLite converts with the process's own zone; the server is told
        // the zone by name, its session's own being the server's.
        if (d == Dialect::sqlite)
            return {{QStringLiteral("date(time_utc, 'localtime')"), &SummaryLine::day}};
        // The zone name is appended to `values`, so summary() binds it before the filter's values,
        // since the SELECT list comes before WHERE.
        values << local_zone_name();
        return {{QStringLiteral("to_char(time_utc AT TIME ZONE CAST(? AS TEXT), 'YYYY-MM-DD')"), &SummaryLine::day}};
    }
    return {};
}

} // namespace

QList<SummaryLine> summary(QSqlDatabase& db, Dialect d, const QString& shown, const RowFilter& filter,
                           SummaryGrouping grouping)
{
    const Conditions c = conditions_of(d, filter);
    QVariantList name_values;
    const QList<GroupName> names = group_names(d, grouping, name_values);
    QStringList selected;
    QStringList positions;
    for (const GroupName& n : names) {
        selected << n.expression;
        // Positions count from 1. For example, grouping by station and programmer gives "1, 2",
        // and chip and command then take positions 3 and 4.
        positions << QString::number(positions.size() + 1);
    }
    QStringList refusals;
    for (const QString& reason : reasons_that_send_nothing())
        refusals << QLatin1Char('\'') + reason + QLatin1Char('\'');
    // A failure with nothing sent is a refusal: counted apart, and out of the mean cycle.
    const QString refused =
        QStringLiteral("result = 'failed' AND reason IN (%1)").arg(refusals.join(QStringLiteral(", ")));
    const QString what = QStringLiteral("cannot sum its rows");
    // Grouped by position: the day's expression holds a bound value.
    QSqlQuery q =
        prepared(db,
                 QStringLiteral("SELECT %3, chip, command, "
                                "SUM(CASE WHEN result = 'passed' THEN 1 ELSE 0 END), "
                                "SUM(CASE WHEN result = 'failed' AND NOT (%1) THEN 1 ELSE 0 END), "
                                "SUM(CASE WHEN %1 THEN 1 ELSE 0 END), "
                                "SUM(CASE WHEN result = 'interrupted' THEN 1 ELSE 0 END), "
                                "SUM(CASE WHEN result = 'started' THEN 1 ELSE 0 END), "
                                "AVG(CASE WHEN result = 'passed' OR (result = 'failed' AND NOT (%1)) "
                                "THEN duration_ms END) "
                                "FROM record_rows WHERE %2 "
                                "GROUP BY %4, %5, %6")
                     .arg(refused, c.where, selected.join(QStringLiteral(", ")), positions.join(QStringLiteral(", ")))
                     .arg(names.size() + 1)
                     .arg(names.size() + 2),
                 shown, what);
    // The bind order follows the placeholders: the day's zone name in the SELECT list comes first,
    // then the filter's values.
    for (const QVariant& v : name_values)
        q.addBindValue(v);
    c.bind(q);
    run(q, shown, what);
    QList<SummaryLine> lines;
    while (q.next()) {
        SummaryLine l;
        int i = 0;
        for (const GroupName& n : names)
            l.*n.field = q.value(i++).toString();
        l.chip = q.value(i++).toString();
        l.command = q.value(i++).toString();
        l.passed = q.value(i++).toInt();
        l.failed = q.value(i++).toInt();
        l.refused = q.value(i++).toInt();
        l.interrupted = q.value(i++).toInt();
        l.started = q.value(i++).toInt();
        // AVG is NULL for a group with no passed or counted failed row, and that reads as 0.
        l.mean_cycle_ms = q.value(i).isNull() ? 0 : q.value(i).toDouble();
        lines << l;
    }
    // The server's collation may order text otherwise; every back end sorts alike.
    std::sort(lines.begin(), lines.end(), summary_before);
    return lines;
}

RecordTotals totals_since(QSqlDatabase& db, Dialect d, const QString& shown, const QDateTime& since_utc,
                          const QString& station, const QString& key_file_sha256, const QString& command)
{
    const QString what = QStringLiteral("cannot count today's rows");
    QSqlQuery q = prepared(db,
                           QStringLiteral("SELECT result, COUNT(*) FROM record_rows WHERE station = ? AND "
                                          "key_file_sha256 = ? AND command = ? AND time_utc >= %1 GROUP BY result")
                               .arg(time_parameter(d)),
                           shown, what);
    // The values are bound in placeholder order: station, key hash, command, then the since time.
    q.addBindValue(text_value(station));
    q.addBindValue(text_value(key_file_sha256));
    q.addBindValue(text_value(command));
    q.addBindValue(record_time_text(since_utc));
    run(q, shown, what);
    RecordTotals t;
    while (q.next()) {
        const int n = q.value(1).toInt();
        // Counts are added, not assigned, so a result name not recognised joins the started count
        // instead of overwriting it.
        switch (record_result_from_name(q.value(0).toString()).value_or(RecordResult::started)) {
        case RecordResult::started:
            t.started += n;
            break;
        case RecordResult::passed:
            t.passed += n;
            break;
        case RecordResult::failed:
            t.failed += n;
            break;
        case RecordResult::interrupted:
            t.interrupted += n;
            break;
        }
    }
    return t;
}

namespace {

// The advisory lock of a job's lot: 64 bits of a hash of the two, drawn from
// the server's one space of advisory locks, where prepare_schema()'s is one
// fixed number among 2^64.
qint64 quota_lock_key(const QString& job_sha256, const QString& lot)
{
    const QByteArray digest =
        QCryptographicHash::hash((QStringLiteral("vostrel quota\n") + job_sha256 + QLatin1Char('\n') + lot).toUtf8(),
                                 QCryptographicHash::Sha256);
    // The first 8 bytes of the 32-byte digest are read as a signed big-endian 64-bit key. The same
    // job and lot always give the same key.
    return qFromBigEndian<qint64>(digest.constData());
}

// A quota counts its job's burns: the passed ones, and those begun since
// `live_since_utc` and not finished (an older begun row is a dead run's).
// Both from record_rows_quota.
QuotaCount count_quota(QSqlDatabase& db, Dialect d, const QString& shown, const QString& job_sha256, const QString& lot,
                       const QDateTime& live_since_utc, const QString& what)
{
    const QString of_lot =
        QStringLiteral("SELECT COUNT(*) FROM record_rows WHERE job_sha256 = ? AND lot = ? AND command = 'burn' AND ");
    // Without a valid `live_since_utc`, every started burn of the lot counts as under way, however
    // old.
    QString under_way = of_lot + QStringLiteral("result = 'started'");
    if (live_since_utc.isValid())
        under_way += QStringLiteral(" AND time_utc >= %1").arg(time_parameter(d));
    QSqlQuery q =
        prepared(db, QStringLiteral("SELECT (%1result = 'passed'), (%2)").arg(of_lot, under_way), shown, what);
    q.addBindValue(text_value(job_sha256));
    q.addBindValue(text_value(lot));
    q.addBindValue(text_value(job_sha256));
    q.addBindValue(text_value(lot));
    if (live_since_utc.isValid())
        q.addBindValue(record_time_text(live_since_utc));
    run(q, shown, what);
    if (!q.next())
        fail(shown, what, q.lastError());
    QuotaCount count;
    count.passed = q.value(0).toInt();
    count.under_way = q.value(1).toInt();
    return count;
}

} // namespace

QuotaCount quota_count(QSqlDatabase& db, Dialect d, const QString& shown, const QString& job_sha256, const QString& lot,
                       const QDateTime& live_since_utc)
{
    return count_quota(db, d, shown, job_sha256, lot, live_since_utc,
                       QStringLiteral("cannot count the burns of a job's lot"));
}

bool begin_within_quota(QSqlDatabase& db, Dialect d, const QString& shown, const QString& uid, const RecordRow& row,
                        int quota, const QDateTime& live_since_utc, QuotaCount& count)
{
    const QString what = QStringLiteral("cannot begin a burn within its quota");
    // SQLite: the write lock from the first statement on, so that no other
    // count comes between this count and this row. PostgreSQL: the lock of
    // the job's lot, taken before the count, whose statement then sees what
    // the lock's last holder committed.
    exec(db, d == Dialect::sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), shown, what);
    try {
        if (d == Dialect::postgresql) {
            QSqlQuery lock =
                prepared(db, QStringLiteral("SELECT pg_advisory_xact_lock(CAST(? AS BIGINT))"), shown, what);
            lock.addBindValue(quota_lock_key(row.job_sha256, row.lot));
            run(lock, shown, what);
        }
        count = count_quota(db, d, shown, row.job_sha256, row.lot, live_since_utc, what);
        // The burn begins only if it stays within the quota. For example, quota 10 with 7 passed
        // and 2 under way gives 9 < 10: the row is written and under_way becomes 3.
        const bool begins = count.passed + count.under_way < quota;
        if (begins) {
            upsert_row(db, d, shown, uid, row);
            ++count.under_way;
        }
        // COMMIT runs even when nothing was written, to release the write lock or the lot's
        // advisory lock.
        exec(db, QStringLiteral("COMMIT"), shown, what);
        return begins;
    } catch (...) {
        rollback_quietly(db);
        throw;
    }
}

} // namespace sql_store

namespace sql_store {

QSqlDatabase open_sqlite(const QString& connection, const QString& path, int busy_ms, const QString& shown)
{
    // The connection is registered under `connection`, and an invalid handle means the QSQLITE
    // driver could not be loaded.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!db.isValid())
        throw RecordError(
            QStringLiteral("cannot open the record %1: Qt's SQLite driver is missing (package libqt5sql5-sqlite)")
                .arg(shown));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_ms));
    if (!db.open())
        throw RecordError(QStringLiteral("cannot open the record %1: %2").arg(shown, reason_of(db.lastError())));
    const QString what = QStringLiteral("cannot set it up");
    exec(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(busy_ms), shown, what);
    {
        // Switching to the write-ahead log while another process opens the
        // same new file is refused as busy at once, without the busy
        // timeout's wait: it is asked again until the same bound.
        QSqlQuery mode(db);
        const QDeadlineTimer deadline(busy_ms);
        // The journal mode is retried every 10 ms while busy, until `busy_ms` have passed since
        // the first try. Any other error fails at once.
        while (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next()) {
            if (!is_busy(mode.lastError()) || deadline.hasExpired())
                fail(shown, what, mode.lastError());
            QThread::msleep(10);
        }
        if (mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw RecordError(QStringLiteral("the record %1 cannot keep a write-ahead log (journal mode %2)")
                                  .arg(shown, mode.value(0).toString()));
    }
    exec(db, QStringLiteral("PRAGMA synchronous = FULL"), shown, what);
    // The schema is prepared only after the connection's settings, so its transaction already
    // waits out a busy file.
    prepare_schema(db, Dialect::sqlite, shown);
    return db;
}

void remove_connection(const QString& connection)
{
    if (!QSqlDatabase::contains(connection))
        return;
    {
        // The handle lives only in this scope, so no QSqlDatabase copy from here remains when
        // removeDatabase() runs. The `false` argument means a closed connection is not opened just
        // to be closed.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

QString unique_connection_name(const QString& role)
{
    static QAtomicInteger<quint64> counter;
    // The counter is shared by every thread, so each call gets a distinct number in the process.
    // For example, the third call with role r yields "...-2-r".
    return QStringLiteral("vostrel-record-%1-%2").arg(counter.fetchAndAddRelaxed(1)).arg(role);
}

} // namespace sql_store
