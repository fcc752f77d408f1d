// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/sql_line_activity.h"

#include <algorithm>

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "record/record.h"

namespace sql_store {

namespace {

// The commands command_programs_chip() names: only their rows are chips.
const QString chip_commands = QStringLiteral("('burn', 'load', 'prin')");

QString refusals()
{
    QStringList quoted;
    for (const QString& reason : reasons_that_send_nothing())
        quoted << QLatin1Char('\'') + reason + QLatin1Char('\'');
    return QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');
}

[[noreturn]] void fail(const QString& shown, const QString& what, const QSqlError& error)
{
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

QList<NumberedRow> numbered_rows(QSqlQuery& q)
{
    QList<NumberedRow> rows;
    while (q.next())
        rows << NumberedRow{q.value(0).toLongLong(), row_from(q, 1)};
    return rows;
}

} // namespace

QList<NumberedRow> read_rows_after(QSqlDatabase& db, Dialect d, const QString& shown, qint64 after_id, int limit)
{
    const QString what = QStringLiteral("cannot read its rows");
    QSqlQuery q = prepared(
        db, QStringLiteral("SELECT id, %1 FROM record_rows WHERE id > ? ORDER BY id LIMIT ?").arg(selected_columns(d)),
        shown, what);
    q.addBindValue(after_id);
    q.addBindValue(limit);
    run(q, shown, what);
    return numbered_rows(q);
}

QList<NumberedRow> read_newest_rows(QSqlDatabase& db, Dialect d, const QString& shown, int count)
{
    const QString what = QStringLiteral("cannot read its rows");
    QSqlQuery q =
        prepared(db, QStringLiteral("SELECT id, %1 FROM record_rows ORDER BY id DESC LIMIT ?").arg(selected_columns(d)),
                 shown, what);
    q.addBindValue(count);
    run(q, shown, what);
    QList<NumberedRow> rows = numbered_rows(q);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

QList<StationActivity> read_station_activity(QSqlDatabase& db, Dialect d, const QString& shown)
{
    // The stations one by one, each the first name after the one before
    // (a walk down the index that costs a lookup per station, where DISTINCT
    // would read every row), and the newest row of each from the same index.
    const QString newest = d == Dialect::postgresql ? QStringLiteral("to_char(MAX(r.time_utc) AT TIME ZONE 'UTC', "
                                                                     "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                                                    : QStringLiteral("MAX(r.time_utc)");
    const QString what = QStringLiteral("cannot list its stations");
    QSqlQuery q = prepared(db,
                           QStringLiteral("WITH RECURSIVE stations(name) AS ("
                                          "SELECT MIN(station) FROM record_rows "
                                          "UNION ALL "
                                          "SELECT (SELECT MIN(r.station) FROM record_rows r WHERE r.station > s.name) "
                                          "FROM stations s WHERE s.name IS NOT NULL) "
                                          "SELECT s.name, (SELECT %1 FROM record_rows r WHERE r.station = s.name) "
                                          "FROM stations s WHERE s.name IS NOT NULL")
                               .arg(newest),
                           shown, what);
    run(q, shown, what);
    QList<StationActivity> stations;
    while (q.next())
        stations << StationActivity{q.value(0).toString(), record_time_from_text(q.value(1).toString())};
    // The server's collation may order text otherwise; every back end sorts alike.
    std::sort(stations.begin(), stations.end(),
              [](const StationActivity& a, const StationActivity& b) { return a.station < b.station; });
    return stations;
}

QList<FailureRun> read_failure_runs(QSqlDatabase& db, Dialect d, const QString& shown, const QDateTime& since_utc)
{
    const QString what = QStringLiteral("cannot count its programmers' failures");
    QSqlQuery programmers =
        prepared(db,
                 QStringLiteral("SELECT DISTINCT station, serial_number FROM record_rows WHERE time_utc >= %1")
                     .arg(d == Dialect::postgresql ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("?")),
                 shown, what);
    programmers.addBindValue(record_time_text(since_utc));
    run(programmers, shown, what);
    QList<FailureRun> runs;
    while (programmers.next())
        runs << FailureRun{programmers.value(0).toString(), programmers.value(1).toString(), 0};
    programmers.finish();
    // Each programmer's last pass, then its failures after it: two walks of
    // the (station, serial_number, result, id) index as long as the run.
    QSqlQuery count = prepared(
        db,
        QStringLiteral("SELECT COUNT(*) FROM record_rows WHERE station = ? AND serial_number = ? "
                       "AND result IN ('failed', 'interrupted') AND command IN %1 AND reason NOT IN %2 "
                       "AND id > COALESCE((SELECT MAX(id) FROM record_rows WHERE station = ? AND serial_number = ? "
                       "AND result = 'passed' AND command IN %1), 0)")
            .arg(chip_commands, refusals()),
        shown, what);
    for (FailureRun& run_of : runs) {
        count.addBindValue(run_of.station);
        count.addBindValue(run_of.serial_number);
        count.addBindValue(run_of.station);
        count.addBindValue(run_of.serial_number);
        run(count, shown, what);
        if (count.next())
            run_of.failures = count.value(0).toInt();
        count.finish();
    }
    std::sort(runs.begin(), runs.end(), [](const FailureRun& a, const FailureRun& b) {
        return a.station < b.station || (a.station == b.station && a.serial_number < b.serial_number);
    });
    return runs;
}

QStringList add_missing_view_indexes(QSqlDatabase& db, Dialect d, const QString& shown)
{
    QStringList failures;
    for (const ViewIndex& index : view_indexes()) {
        QSqlQuery there(db);
        there.prepare(d == Dialect::postgresql
                          ? QStringLiteral("SELECT to_regclass(?) IS NOT NULL")
                          : QStringLiteral("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'index' AND name = ?"));
        there.addBindValue(index.name);
        if (!there.exec() || !there.next()) {
            failures << QStringLiteral("cannot look for the index %1 of the record %2: %3")
                            .arg(index.name, shown, reason_of(there.lastError()));
            continue;
        }
        if (there.value(0).toBool())
            continue;
        there.finish();
        QSqlQuery make(db);
        if (!make.exec(index.statement()))
            failures << QStringLiteral("cannot add the index %1 to the record %2: %3")
                            .arg(index.name, shown, reason_of(make.lastError()));
    }
    return failures;
}

} // namespace sql_store
