// SPDX-License-Identifier: GPL-3.0-or-later
// The line's interface under load: a record of a million rows (a throw-away
// PostgreSQL server, and an SQLite file), `serve` over it with the shipped
// settings, and fifty clients each asking /api/summary once a second; then
// fifty pages each asking /api/stations and /api/rows?last=50 once a second.
// Prints each answer's time (median, 99th percentile, worst) against the
// goal (99th percentile within 100 ms), how many questions the database got
// meanwhile, and, for PostgreSQL, the plans the server ran for them
// (auto_explain): which indexes bound its work.
//
//   bench_serve [--backend postgresql|sqlite|both] [--rows N] [--clients N] [--seconds N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include "../tests/record/postgres_cluster.h"
#include "record/record.h"
#include "serve/line_server.h"

namespace {

// The 99th-percentile limit every report line is judged against; only the /api/summary run's
// verdict against it decides the program's exit status.
constexpr double goal_ms = 100.0;

// Flushes after each line so progress shows at once even when stdout is redirected and would
// otherwise be buffered.
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Both backends run by default; main replaces the list with a single name unless "--backend both"
// is given.
struct Options {
    QStringList backends{QStringLiteral("postgresql"), QStringLiteral("sqlite")};
    int rows = 1000000;
    int clients = 50;
    int seconds = 20;
};

// A row every 8 s, oldest first, over ten stations of four programmers: a
// million rows reach three months back, about 10,800 of them today.
constexpr int seconds_between_rows = 8;
// A lot (and its job) every 100,000 rows: today's rows name one or two.
constexpr int rows_per_lot = 100000;

// Only successful answers add a time to ms, so answered always equals ms.size(); failed counts
// questions with no result or a status other than 200.
struct Timings {
    std::vector<double> ms;
    int answered = 0;
    int failed = 0;
};

// Nearest rank after rounding: with 100 values, p = 0.99 gives 0.99 * 99 + 0.5 = 98.51, index 98
// (the second largest); p = 0.5 gives index 50; p = 1.0 gives the worst. An empty list reads as 0
// ms, so a run with no answers is caught only by its failed count.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// `clients` threads, each asking `paths` (one after another) once a second for
// `seconds`, starting at a random moment of the first second.
Timings load(int port, int clients, int seconds, const std::vector<std::string>& paths)
{
    Timings all;
    std::mutex mutex;
    std::vector<std::thread> threads;
    // One shared start time puts every client on the same one-second grid.
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Each thread has its own engine, seeded by its index, so the start offsets repeat
            // from run to run and no engine is shared between threads.
            std::mt19937 random(static_cast<unsigned>(c));
            // An offset of 0 to 999 ms spreads the clients over the first second instead of
            // sending all of them at once.
            auto next = start + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(random));
            Timings mine;
            for (int i = 0; i < seconds; ++i) {
                // Advancing next by a fixed second keeps the schedule from drifting: if a round
                // takes longer than a second, the next round starts at once, so each client still
                // asks exactly `seconds` times.
                std::this_thread::sleep_until(next);
                next += std::chrono::seconds(1);
                for (const std::string& path : paths) {
                    httplib::Client client("127.0.0.1", port);
                    client.set_read_timeout(10);
                    // The clock starts after the client object is made, so the time covers the Get
                    // itself, including connecting, the server's work and reading the answer.
                    const auto asked = std::chrono::steady_clock::now();
                    const httplib::Result result = client.Get(path);
                    const double took =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
                    // A timeout (10 s read) or an error status adds no time; it counts as failed
                    // only.
                    if (result && result->status == 200) {
                        mine.ms.push_back(took);
                        ++mine.answered;
                    } else {
                        ++mine.failed;
                    }
                }
            }
            // Each thread merges its results once, at its end, so the timed loop takes no lock.
            std::lock_guard<std::mutex> lock(mutex);
            all.ms.insert(all.ms.end(), mine.ms.begin(), mine.ms.end());
            all.answered += mine.answered;
            all.failed += mine.failed;
        });
    }
    for (std::thread& t : threads)
        t.join();
    return all;
}

void report(const QString& what, const Timings& t, int questions)
{
    const double p99 = percentile(t.ms, 0.99);
    say(QStringLiteral("  %1: %2 answers (%3 failed), median %4 ms, p99 %5 ms, worst %6 ms; goal p99 <= %7 ms: %8")
            .arg(what)
            .arg(t.answered)
            .arg(t.failed)
            .arg(percentile(t.ms, 0.5), 0, 'f', 1)
            .arg(p99, 0, 'f', 1)
            .arg(percentile(t.ms, 1.0), 0, 'f', 1)
            .arg(goal_ms, 0, 'f', 0)
            .arg(p99 <= goal_ms && t.failed == 0 ? QStringLiteral("met") : QStringLiteral("MISSED")));
    // -1 means no count is available: SQLite has no server log, and the paging run is not counted.
    if (questions >= 0)
        say(QStringLiteral("    the database was asked %1 statements meanwhile").arg(questions));
}

// The statements the server logged with their plans (auto_explain), from
// `from` on in its log: each statement once, with the scans of its plan.
int explain(const QString& log, int from, bool print)
{
    // The plan node kinds that show how a table was read: through which index, or by a sequential
    // scan.
    static const QRegularExpression scan(
        QStringLiteral("(Index Only Scan(?: Backward)? using \\w+|Index Scan(?: Backward)? using \\w+|"
                       "Bitmap Index Scan on \\w+|Seq Scan on \\w+)"));
    // Keyed by the first 110 characters of the query text, so repeats of a statement print once;
    // the statements counter still counts every logged plan.
    std::map<QString, std::set<QString>> plans;
    int statements = 0;
    QString query;
    bool in_plan = false;
    for (const QString& line : log.mid(from).split(QLatin1Char('\n'))) {
        // Each logged plan begins with a line containing "plan:"; everything until the next
        // unindented line belongs to it.
        if (line.contains(QLatin1String("plan:"))) {
            in_plan = true;
            ++statements;
            query.clear();
            continue;
        }
        if (!in_plan)
            continue;
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("Query Text:"))) {
            // The driver prepares each statement anew under a name of its own.
            query = trimmed.mid(12).simplified();
            // Without this, the same statement prepared under different names would give separate
            // entries.
            static const QRegularExpression prepared(QStringLiteral("^PREPARE \\w+ AS "));
            query.remove(prepared);
            continue;
        }
        // Plan lines are indented, so the first unindented line ends the current plan.
        if (!line.startsWith(QLatin1Char('\t')) && !line.startsWith(QLatin1Char(' '))) {
            in_plan = false;
            continue;
        }
        QRegularExpressionMatchIterator it = scan.globalMatch(line);
        while (it.hasNext())
            plans[query.left(110)].insert(it.next().captured(1));
    }
    if (print) {
        for (const auto& [statement, scans] : plans) {
            // Connection checks and session settings are left out of the printout.
            if (statement.startsWith(QLatin1String("SELECT 1")) || statement.startsWith(QLatin1String("SET ")))
                continue;
            QStringList shown(scans.begin(), scans.end());
            say(QStringLiteral("    %1...\n      %2").arg(statement, shown.join(QStringLiteral("; "))));
        }
    }
    return statements;
}

// Row g gets the time now - (rows - g) * 8 s, so the last row is now and, for a million rows, the
// first is about 8,000,000 s (some 93 days) back; the port cycles over 4, the serial over 40, the
// station over 10, every 50th row fails, and lot g / 100,000 gives lots 0 to 10.
bool fill_postgresql(PostgresCluster& cluster, const QString& database, int rows)
{
    // In batches, each well within the time psql is given.
    constexpr int batch = 100000;
    // With 250,000 rows the batches are 1-100,000, 100,001-200,000 and 200,001-250,000; last is
    // clamped to rows.
    for (int first = 1; first <= rows; first += batch) {
        const int last = std::min(rows, first + batch - 1);
        QString out;
        const QString statement =
            QStringLiteral(
                "INSERT INTO record_rows (row_uid, run_id, time_utc, command, port, serial_number, chip, key_file, "
                "key_file_sha256, result, reason, duration_ms, station, operator_name, program_version, "
                "job_sha256, lot, label) "
                "SELECT md5(g::text), 'bench', now() - (%1 - g) * interval '%2 seconds', 'burn', "
                "'/dev/ttyUSB' || (g % 4), lpad((g % 40)::text, 3, '0'), 'KIRN', '/keys/line.txt', 'abc123', "
                "CASE WHEN g % 50 = 0 THEN 'failed' ELSE 'passed' END, "
                "CASE WHEN g % 50 = 0 THEN 'burn_not_completed' ELSE '' END, 800 + g % 300, "
                "'line-' || (g % 10), 'anna', '2.3.0', "
                "encode(sha256(convert_to('job-' || (g / %5), 'UTF8')), 'hex'), 'WO-' || (g / %5), "
                "'order ' || (g / %5) FROM generate_series(%3, %4) g")
                .arg(rows)
                .arg(seconds_between_rows)
                .arg(first)
                .arg(last)
                .arg(rows_per_lot);
        if (!cluster.admin(statement, &out, database)) {
            say(QStringLiteral("cannot fill the record: ") + out);
            return false;
        }
    }
    QString out;
    // Gives the planner statistics for the new rows before any plan is logged; its result is not
    // checked.
    cluster.admin(QStringLiteral("ANALYZE record_rows"), &out, database);
    return true;
}

// The same rows as fill_postgresql, except that row_uid is g as text, all in one transaction.
bool fill_sqlite(const QString& path, int rows)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("BEGIN"));
            q.prepare(QStringLiteral(
                "INSERT INTO record_rows (row_uid, run_id, time_utc, command, port, serial_number, chip, key_file, "
                "key_file_sha256, result, reason, duration_ms, station, operator_name, program_version, "
                "job_sha256, lot, label) "
                "VALUES (?, 'bench', ?, 'burn', ?, ?, 'KIRN', '/keys/line.txt', 'abc123', ?, ?, ?, ?, 'anna', "
                "'2.3.0', ?, ?, ?)"));
            const QDateTime now = QDateTime::currentDateTimeUtc();
            ok = true;
            // Stops at the first failed insert; the COMMIT below still runs, so the rows inserted
            // up to then are kept.
            for (int g = 1; g <= rows && ok; ++g) {
                q.addBindValue(QString::number(g));
                q.addBindValue(record_time_text(now.addSecs(-qint64(rows - g) * seconds_between_rows)));
                q.addBindValue(QStringLiteral("/dev/ttyUSB%1").arg(g % 4));
                q.addBindValue(QString::number(g % 40).rightJustified(3, QLatin1Char('0')));
                q.addBindValue(g % 50 == 0 ? QStringLiteral("failed") : QStringLiteral("passed"));
                q.addBindValue(g % 50 == 0 ? QStringLiteral("burn_not_completed") : QString(QLatin1String("")));
                q.addBindValue(800 + g % 300);
                q.addBindValue(QStringLiteral("line-%1").arg(g % 10));
                // Integer division: rows 1 to 99,999 belong to lot 0, and row 100,000 starts lot
                // 1.
                const int lot = g / rows_per_lot;
                q.addBindValue(QString::fromLatin1(
                    QCryptographicHash::hash("job-" + QByteArray::number(lot), QCryptographicHash::Sha256).toHex()));
                q.addBindValue(QStringLiteral("WO-%1").arg(lot));
                q.addBindValue(QStringLiteral("order %1").arg(lot));
                ok = q.exec();
            }
            if (!ok)
                say(QStringLiteral("cannot fill the record: ") + q.lastError().text());
            q.exec(QStringLiteral("COMMIT"));
            q.exec(QStringLiteral("ANALYZE"));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

// Order matters: auto_explain is loaded with logging off (-1) so the fill is not logged, the
// record makes its tables and is closed, the table is filled, the record is reopened for serving,
// and logging is switched on (0) only just before the load.
bool run_backend(const QString& backend, const Options& o)
{
    say(QStringLiteral("%1, %2 rows:").arg(backend).arg(o.rows));
    QTemporaryDir dir;
    PostgresCluster cluster;
    QString target;
    QElapsedTimer filling;
    filling.start();
    if (backend == QLatin1String("postgresql")) {
        QString error;
        if (!cluster.create(error) || !cluster.create_database(QStringLiteral("line"), &error)) {
            say(QStringLiteral("no PostgreSQL server: ") + error);
            return false;
        }
        // The plans of every statement, logged once switched on below.
        cluster.admin(QStringLiteral("ALTER SYSTEM SET session_preload_libraries = 'auto_explain'"));
        cluster.admin(QStringLiteral("ALTER SYSTEM SET auto_explain.log_min_duration = -1"));
        cluster.admin(QStringLiteral("SELECT pg_reload_conf()"));
        target = cluster.url(QStringLiteral("line"));
    } else {
        target = dir.filePath(QStringLiteral("line.sqlite"));
    }
    RecordSettings settings;
    settings.spool_folder = dir.filePath(QStringLiteral("spool"));
    QString error;
    {
        // The tables, made by the record itself.
        std::unique_ptr<Record> made = Record::open(target, settings, error);
        if (!made) {
            say(error);
            return false;
        }
        made->close(10000);
    }
    if (!(backend == QLatin1String("postgresql") ? fill_postgresql(cluster, QStringLiteral("line"), o.rows)
                                                 : fill_sqlite(target, o.rows)))
        return false;
    say(QStringLiteral("  filled in %1 s").arg(filling.elapsed() / 1000.0, 0, 'f', 1));

    std::unique_ptr<Record> record = Record::open(target, settings, error);
    if (!record) {
        say(error);
        return false;
    }
    ListenAddress address;
    // The load is sent to server.port(), read after start, not to this value.
    address.port = 0;
    const ServeSettings shipped;
    bool ok = true;
    {
        LineServer server(*record, address, std::nullopt, shipped);
        if (!server.start(error)) {
            say(error);
            return false;
        }
        // The log's current length serves as the offset from which explain counts the statements
        // of each run; it is 0 for SQLite.
        const auto logged = [&] { return backend == QLatin1String("postgresql") ? cluster.log().size() : 0; };
        if (backend == QLatin1String("postgresql")) {
            cluster.admin(QStringLiteral("ALTER SYSTEM SET auto_explain.log_min_duration = 0"));
            cluster.admin(QStringLiteral("SELECT pg_reload_conf()"));
            // Allows time for the reloaded setting to reach the server's sessions before the first
            // load.
            QThread::msleep(500);
        }
        int from = logged();
        const Timings summary = load(server.port(), o.clients, o.seconds, {"/api/summary"});
        report(QStringLiteral("%1 clients polling /api/summary each second for %2 s").arg(o.clients).arg(o.seconds),
               summary, backend == QLatin1String("postgresql") ? explain(cluster.log(), from, false) : -1);
        from = logged();
        const Timings pages = load(server.port(), o.clients, o.seconds, {"/api/stations", "/api/rows?last=50"});
        report(QStringLiteral("%1 pages polling /api/stations and /api/rows?last=50 each second for %2 s")
                   .arg(o.clients)
                   .arg(o.seconds),
               pages, backend == QLatin1String("postgresql") ? explain(cluster.log(), from, false) : -1);
        // A short run of 5 clients for 5 seconds, reported without a statement count and left out
        // of the verdict.
        const Timings rows = load(server.port(), 5, 5, {"/api/rows?since=500000&limit=1000"});
        report(QStringLiteral("5 clients paging /api/rows?since=500000&limit=1000 each second"), rows, -1);
        if (backend == QLatin1String("postgresql")) {
            say(QStringLiteral("  the statements the server ran, and how its plans read the table:"));
            // From offset 0, this printout also covers the paging run's statements, which were not
            // counted above.
            explain(cluster.log(), 0, true);
        }
        // Only the summary run decides the verdict; the page and paging runs are printed but
        // cannot fail it.
        ok = percentile(summary.ms, 0.99) <= goal_ms && summary.failed == 0;
        server.stop();
    }
    record->close(10000);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    // Options are read in name-value pairs; an unknown name is skipped along with its value, a
    // trailing lone argument is ignored, and a value that is not a number reads as 0.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString name = args.at(i);
        const QString value = args.at(i + 1);
        if (name == QLatin1String("--backend"))
            o.backends = value == QLatin1String("both") ? o.backends : QStringList{value};
        else if (name == QLatin1String("--rows"))
            o.rows = value.toInt();
        else if (name == QLatin1String("--clients"))
            o.clients = value.toInt();
        else if (name == QLatin1String("--seconds"))
            o.seconds = value.toInt();
    }
    bool met = true;
    for (const QString& backend : o.backends)
        met = run_backend(backend, o) && met;
    return met ? 0 : 1;
}
