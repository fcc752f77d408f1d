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

// Builds the SQL list of reasons_that_send_nothing() as quoted literals, such as ('a', 'b'), so
// that a failure count in SQL leaves out the same refused chips that reason_sent_nothing() sets
// aside.
QString refusals()
{
    QStringList quoted;
    for (const QString& reason : reasons_that_send_nothing())
        quoted << QLatin1Char('\'') + reason + QLatin1Char('\'');
    return QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');
}

[[noreturn]] void fail(const QString& shown, const QString& what, const QSqlError& error)
{
    // The text carries the shown name, so a password in the target stays masked; the step (`what`)
    // says which question failed.
    throw RecordError(QStringLiteral("the record %1: %2: %3").arg(shown, what, reason_of(error)));
}

QSqlQuery prepared(QSqlDatabase& db, const QString& statement, const QString& shown, const QString& what)
{
    QSqlQuery q(db);
    // Forward-only: each caller reads its rows once, front to back, so the driver need not keep
    // them for scrolling back.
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
    // Column 0 is the id every caller selects first; the record's columns follow from column 1, in
    // the order selected_columns() gives them.
    while (q.next())
        rows << NumberedRow{q.value(0).toLongLong(), row_from(q, 1)};
    return rows;
}

} // namespace

QList<NumberedRow> read_rows_after(QSqlDatabase& db, Dialect d, const QString& shown, qint64 after_id, int limit)
{
    const QString what = QStringLiteral("cannot read its rows");
    // Paging by arrival number: with after_id 120 and limit 50, the answer is ids 121 onward, at
    // most 50 of them, and the caller passes the last id it got for the next page.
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
    // The query runs newest first so that LIMIT keeps the newest rows; reversing restores the
    // order the rows arrived in.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

QList<StationActivity> read_station_activity(QSqlDatabase& db, Dialect d, const QString& shown)
{
    // Down the (station, time_utc) index from its end, one lookup per
    // station: each step takes the last entry below the station before,
    // which is the next station's newest row. Only that index gives this
    // order; DISTINCT would read every row, and a per-station MAX(time_utc)
    // can be answered by walking the time's index back to a station that
    // fell quiet long ago.
    const QString next = QStringLiteral("(SELECT r.%1 FROM record_rows r %2 ORDER BY r.station DESC, r.time_utc DESC "
                                        "LIMIT 1)");
    // Limits each step to stations sorting before the one found last.
    const QString below = QStringLiteral("WHERE r.station < s.name");
    // PostgreSQL hands back its time column formatted into the shape record_time_text() writes, so
    // record_time_from_text() reads both back ends alike; SQLite returns the stored text as it is.
    const QString newest =
        d == Dialect::postgresql
            ? QStringLiteral("to_char(s.newest AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
            : QStringLiteral("s.newest");
    const QString what = QStringLiteral("cannot list its stations");
    // With stations A, B and C, the seed yields C with its newest time, then B, then A; the step
    // after A finds nothing below it and yields a NULL name, which ends the recursion and is
    // filtered out.
    QSqlQuery q = prepared(
        db,
        QStringLiteral("WITH RECURSIVE stations(name, newest) AS ("
                       "SELECT %1, %2 "
                       "UNION ALL "
                       "SELECT %3, %4 FROM stations s WHERE s.name IS NOT NULL) "
                       "SELECT s.name, %5 FROM stations s WHERE s.name IS NOT NULL")
            .arg(next.arg(QStringLiteral("station"), QString()), next.arg(QStringLiteral("time_utc"), QString()),
                 next.arg(QStringLiteral("station"), below), next.arg(QStringLiteral("time_utc"), below), newest),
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

// Counts, for each programmer, the failed or interrupted chip rows that are not refusals and came
// after its last passed chip row (id 0 when none passed). With 10 passed, 11 failed, 12 refused
// and 13 interrupted, the count is 2.
QList<FailureRun> read_failure_runs(QSqlDatabase& db, Dialect, const QString& shown,
                                    const QList<ProgrammerName>& programmers)
{
    const QString what = QStringLiteral("cannot count its programmers' failures");
    // Each programmer's last pass, then its failures after it: a walk of
    // each of the programmers' two indexes, as long as the run. Their WHERE
    // clauses are written here as the indexes have them.
    QSqlQuery count = prepared(
        db,
        QStringLiteral("SELECT COUNT(*) FROM record_rows WHERE station = ? AND serial_number = ? "
                       "AND result IN ('failed', 'interrupted') AND command IN %1 AND reason NOT IN %2 "
                       "AND id > COALESCE((SELECT MAX(id) FROM record_rows WHERE station = ? AND serial_number = ? "
                       "AND result = 'passed' AND command IN %1), 0)")
            .arg(chip_commands, refusals()),
        shown, what);
    QList<FailureRun> runs;
    for (const ProgrammerName& programmer : programmers) {
        // The binds are positional: station and serial number appear once in the outer query and
        // once in the subquery, so each is bound twice, in that order.
        count.addBindValue(programmer.station);
        count.addBindValue(programmer.serial_number);
        count.addBindValue(programmer.station);
        count.addBindValue(programmer.serial_number);
        run(count, shown, what);
        FailureRun run_of{programmer.station, programmer.serial_number, 0};
        // Without a row, the count stays 0.
        if (count.next())
            run_of.failures = count.value(0).toInt();
        // Releases the result so that the one prepared query can be bound and run again for the
        // next programmer.
        count.finish();
        runs << run_of;
    }
    return runs;
}

QStringList add_missing_view_indexes(QSqlDatabase& db, Dialect d, const QString& shown)
{
    QStringList failures;
    // Each index is looked up by name and added only when it is missing. A failure becomes one
    // line, and the loop goes on, so one index that fails does not keep the others from being
    // added.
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
        // Releases the lookup's result before another statement runs on the same connection.
        there.finish();
        QSqlQuery make(db);
        if (!make.exec(index.statement()))
            failures << QStringLiteral("cannot add the index %1 to the record %2: %3")
                            .arg(index.name, shown, reason_of(make.lastError()));
    }
    return failures;
}

} // namespace sql_store
