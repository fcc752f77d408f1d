// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/sql_store.h"

#include <algorithm>
#include <tuple>

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QVariant>

namespace sql_store {

namespace {

// The row's columns after id and row_uid, in the order every statement names them.
const QStringList row_columns = {
    QStringLiteral("run_id"),        QStringLiteral("time_utc"),        QStringLiteral("command"),
    QStringLiteral("port"),          QStringLiteral("serial_number"),   QStringLiteral("chip"),
    QStringLiteral("key_file"),      QStringLiteral("key_file_sha256"), QStringLiteral("result"),
    QStringLiteral("reason"),        QStringLiteral("duration_ms"),     QStringLiteral("station"),
    QStringLiteral("operator_name"), QStringLiteral("program_version")};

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
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

[[noreturn]] void fail(const QString& shown, const QString& what, const QSqlError& error)
{
    if (is_busy(error))
        throw RecordError(
            QStringLiteral("the record %1 stayed locked by another writer past the wait bound: %2").arg(shown, what));
    throw RecordError(QStringLiteral("the record %1: %2: %3").arg(shown, what, reason_of(error)));
}

QSqlQuery prepared(QSqlDatabase& db, const QString& statement, const QString& shown, const QString& what)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        fail(shown, what, q.lastError());
    return q;
}

void run(QSqlQuery& q, const QString& shown, const QString& what)
{
    if (!q.exec())
        fail(shown, what, q.lastError());
}

} // namespace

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
    return s;
}

namespace {

void rollback_quietly(QSqlDatabase& db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("ROLLBACK"));
}

// A filter as a WHERE clause of bound values.
struct Conditions {
    QString where;
    QVariantList values;

    void bind(QSqlQuery& q) const
    {
        for (const QVariant& v : values)
            q.addBindValue(v);
    }
};

Conditions conditions_of(Dialect d, const RowFilter& filter)
{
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
    c.where = terms.join(QStringLiteral(" AND "));
    return c;
}

QString result_check()
{
    return QStringLiteral("CONSTRAINT record_rows_result_check "
                          "CHECK (result IN ('started', 'passed', 'failed', 'interrupted'))");
}

QString rows_table_statement(Dialect d, const QString& table)
{
    const QString id_type =
        d == Dialect::postgresql ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString time_type = d == Dialect::postgresql ? QStringLiteral("TIMESTAMPTZ") : QStringLiteral("TEXT");
    const QString real_type = d == Dialect::postgresql ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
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
                          "program_version TEXT NOT NULL)")
        .arg(table, id_type, time_type, result_check(), real_type);
}

// What close_unfinished() looks for at every port's opening: the few started
// rows, not the whole table.
QString unfinished_index_statement()
{
    return QStringLiteral("CREATE INDEX record_rows_unfinished ON record_rows (station, serial_number) "
                          "WHERE result = 'started'");
}

void create_rows_indexes(QSqlDatabase& db, const QString& shown, const QString& what)
{
    exec(db, QStringLiteral("CREATE INDEX record_rows_time ON record_rows (time_utc)"), shown, what);
    exec(db, QStringLiteral("CREATE INDEX record_rows_station_key ON record_rows (station, key_file_sha256, time_utc)"),
         shown, what);
    exec(db, unfinished_index_statement(), shown, what);
    for (const ViewIndex& index : view_indexes())
        exec(db, index.statement(), shown, what);
}

// Version 1 knew no `interrupted` result: its check refuses the word. Run
// inside prepare_schema()'s transaction, so that a second opener waits and
// then finds version 2.
void migrate_from_version_1(QSqlDatabase& db, Dialect d, const QString& shown)
{
    const QString what = QStringLiteral("cannot bring its tables from schema version 1 to %1").arg(schema_version);
    if (d == Dialect::postgresql) {
        // Version 1 let the server name the column's check; it names it so.
        exec(db, QStringLiteral("ALTER TABLE record_rows DROP CONSTRAINT IF EXISTS record_rows_result_check"), shown,
             what);
        exec(db, QStringLiteral("ALTER TABLE record_rows ADD %1").arg(result_check()), shown, what);
        exec(db, unfinished_index_statement(), shown, what);
    } else {
        // SQLite cannot change a check: the table is made again, ids and all.
        const QString columns = QStringLiteral("id, row_uid, ") + row_columns.join(QStringLiteral(", "));
        exec(db, rows_table_statement(d, QStringLiteral("record_rows_next")), shown, what);
        exec(db,
             QStringLiteral("INSERT INTO record_rows_next (%1) SELECT %1 FROM record_rows ORDER BY id").arg(columns),
             shown, what);
        exec(db, QStringLiteral("DROP TABLE record_rows"), shown, what);
        exec(db, QStringLiteral("ALTER TABLE record_rows_next RENAME TO record_rows"), shown, what);
        create_rows_indexes(db, shown, what);
    }
    exec(db, QStringLiteral("UPDATE vostrel_meta SET value = '%1' WHERE key = 'schema_version'").arg(schema_version),
         shown, what);
}

} // namespace

QString reason_of(const QSqlError& error)
{
    // The database's own words; Qt's ("Unable to connect") only when there are none.
    const QString text = error.databaseText().trimmed();
    return (text.isEmpty() ? error.driverText() : text).simplified();
}

bool is_busy(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

void exec(QSqlDatabase& db, const QString& statement, const QString& shown, const QString& what)
{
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
        exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(5634219087)"), shown, what);
    }
    try {
        exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS vostrel_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
             shown, what);
        QSqlQuery version(db);
        if (!version.exec(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'")))
            fail(shown, what, version.lastError());
        if (version.next()) {
            const QString found = version.value(0).toString();
            version.finish();
            if (found == QLatin1String("1"))
                migrate_from_version_1(db, d, shown);
            else if (found != QString::number(schema_version))
                throw RecordError(QStringLiteral("the record %1 has schema version %2; this program knows version %3")
                                      .arg(shown, found)
                                      .arg(schema_version));
        } else {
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
        exec(db, QStringLiteral("COMMIT"), shown, what);
    } catch (...) {
        rollback_quietly(db);
        throw;
    }
}

void upsert_row(QSqlDatabase& db, Dialect d, const QString& shown, const QString& uid, const RecordRow& row)
{
    QStringList placeholders;
    QStringList updates;
    for (const QString& c : row_columns) {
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
    run(q, shown, what);
}

QList<StoredRow> read_rows(QSqlDatabase& db, Dialect d, const QString& shown, const RowFilter& filter)
{
    const QString what = QStringLiteral("cannot read its rows");
    const Conditions c = conditions_of(d, filter);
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
            s.row.result = RecordResult::interrupted;
            s.row.reason = QStringLiteral("process_ended");
            rows << s;
        }
        read.finish();
        QSqlQuery close = prepared(db, closing, shown, what);
        close.addBindValue(text_value(station));
        close.addBindValue(text_value(serial_number));
        close.addBindValue(text_value(except_run_id));
        run(close, shown, what);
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
    QSqlQuery q = prepared(db, QStringLiteral("DELETE FROM record_rows WHERE id <= ?"), shown, what);
    q.addBindValue(last_id);
    run(q, shown, what);
}

int count_rows(QSqlDatabase& db, const QString& shown)
{
    const QString what = QStringLiteral("cannot count its rows");
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM record_rows")) || !q.next())
        fail(shown, what, q.lastError());
    return q.value(0).toInt();
}

QList<SummaryLine> summary(QSqlDatabase& db, Dialect d, const QString& shown, const RowFilter& filter)
{
    const Conditions c = conditions_of(d, filter);
    QStringList refusals;
    for (const QString& reason : reasons_that_send_nothing())
        refusals << QLatin1Char('\'') + reason + QLatin1Char('\'');
    // A failure with nothing sent is a refusal: counted apart, and out of the mean cycle.
    const QString refused =
        QStringLiteral("result = 'failed' AND reason IN (%1)").arg(refusals.join(QStringLiteral(", ")));
    const QString what = QStringLiteral("cannot sum its rows");
    QSqlQuery q = prepared(db,
                           QStringLiteral("SELECT station, serial_number, chip, command, "
                                          "SUM(CASE WHEN result = 'passed' THEN 1 ELSE 0 END), "
                                          "SUM(CASE WHEN result = 'failed' AND NOT (%1) THEN 1 ELSE 0 END), "
                                          "SUM(CASE WHEN %1 THEN 1 ELSE 0 END), "
                                          "SUM(CASE WHEN result = 'interrupted' THEN 1 ELSE 0 END), "
                                          "SUM(CASE WHEN result = 'started' THEN 1 ELSE 0 END), "
                                          "AVG(CASE WHEN result = 'passed' OR (result = 'failed' AND NOT (%1)) "
                                          "THEN duration_ms END) "
                                          "FROM record_rows WHERE %2 "
                                          "GROUP BY station, serial_number, chip, command")
                               .arg(refused, c.where),
                           shown, what);
    c.bind(q);
    run(q, shown, what);
    QList<SummaryLine> lines;
    while (q.next()) {
        SummaryLine l;
        l.station = q.value(0).toString();
        l.serial_number = q.value(1).toString();
        l.chip = q.value(2).toString();
        l.command = q.value(3).toString();
        l.passed = q.value(4).toInt();
        l.failed = q.value(5).toInt();
        l.refused = q.value(6).toInt();
        l.interrupted = q.value(7).toInt();
        l.started = q.value(8).toInt();
        l.mean_cycle_ms = q.value(9).isNull() ? 0 : q.value(9).toDouble();
        lines << l;
    }
    // The server's collation may order text otherwise; every back end sorts alike.
    std::sort(lines.begin(), lines.end(), [](const SummaryLine& a, const SummaryLine& b) {
        return std::tie(a.station, a.serial_number, a.chip, a.command) <
               std::tie(b.station, b.serial_number, b.chip, b.command);
    });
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
    q.addBindValue(text_value(station));
    q.addBindValue(text_value(key_file_sha256));
    q.addBindValue(text_value(command));
    q.addBindValue(record_time_text(since_utc));
    run(q, shown, what);
    RecordTotals t;
    while (q.next()) {
        const int n = q.value(1).toInt();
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

} // namespace sql_store

namespace sql_store {

QSqlDatabase open_sqlite(const QString& connection, const QString& path, int busy_ms, const QString& shown)
{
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
    prepare_schema(db, Dialect::sqlite, shown);
    return db;
}

void remove_connection(const QString& connection)
{
    if (!QSqlDatabase::contains(connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

QString unique_connection_name(const QString& role)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("vostrel-record-%1-%2").arg(counter.fetchAndAddRelaxed(1)).arg(role);
}

} // namespace sql_store
