// SPDX-License-Identifier: GPL-3.0-or-later
// The line's interface over HTTP, with cpp-httplib's client (and a raw
// socket where no client would send such bytes), against an SQLite record
// and a throw-away PostgreSQL server: the figures, the paging of rows, bad
// input and slow clients, methods, tokens, headers, passwords, and a
// database that goes away and comes back.
#include <thread>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

#include "../cli/cli_run_helpers.h"
#include "../record/postgres_cluster.h"
#include "record/line_activity.h"
#include "serve_test_support.h"
#include "server_away.h"

namespace {

QString local_date(const QDateTime& utc)
{
    return utc.toLocalTime().date().toString(Qt::ISODate);
}

// What a station's card should say, worked out from the rows written, apart
// from the code under test.
struct Expected {
    int passed = 0, failed = 0, interrupted = 0, refused = 0, started = 0;
    int hour_worked_on = 0;
    QDateTime newest;
    std::map<QString, int> runs;
    std::map<QString, int> programmer_passed;
};

bool is_chip(const RecordRow& r)
{
    return command_programs_chip(r.command);
}

} // namespace

class TestServeHttp : public QObject {
    Q_OBJECT

    PostgresCluster cluster_;
    QTemporaryDir dir_;
    int records_ = 0;

    QString fresh_target(const QString& backend)
    {
        const QString name = QStringLiteral("record_%1").arg(++records_);
        if (backend == QLatin1String("sqlite"))
            return dir_.filePath(name + QStringLiteral(".sqlite"));
        QString out;
        if (!cluster_.create_database(name, &out))
            qWarning("cannot create %s: %s", qPrintable(name), qPrintable(out));
        return cluster_.url(name);
    }

    RecordSettings record_settings() const
    {
        RecordSettings s;
        s.busy_bound_ms = 3000;
        s.reconnect_interval_ms = 200;
        s.spool_folder = dir_.filePath(QStringLiteral("spool"));
        return s;
    }

    // One server for every row of a data-driven test, kept until the end.
    std::map<QString, std::unique_ptr<Served>> kept_;
    Served* kept(const QString& name, std::optional<AccessToken> token = {})
    {
        std::unique_ptr<Served>& served = kept_[name];
        if (!served) {
            served = std::make_unique<Served>();
            if (!served->start(fresh_target(QStringLiteral("sqlite")), record_settings(), fast_serve_settings(),
                               std::move(token)))
                served.reset();
        }
        return served.get();
    }

    static void backends()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(cluster_.create(error), qPrintable(error));
    }

    void cleanupTestCase() { kept_.clear(); }

    void the_summary_is_record_summary_json_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("options");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString today = local_date(now);
        const QString yesterday = local_date(start_of_today_utc().addSecs(-3600));
        const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>");
        for (const QString& backend : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
            const QByteArray b = backend.toLatin1();
            QTest::newRow(b + ", today") << backend << "" << QStringList{"--since", today};
            QTest::newRow(b + ", since yesterday")
                << backend << "since=" + yesterday << QStringList{"--since", yesterday};
            QTest::newRow(b + ", a range and a station")
                << backend << "since=" + yesterday + "&until=" + today + "&station=B"
                << QStringList{"--since", yesterday, "--until", today, "--station", "B"};
            QTest::newRow(b + ", a time of day")
                << backend << "since=" + yesterday + "T12:00" << QStringList{"--since", yesterday + "T12:00"};
            QTest::newRow(b + ", a hostile station")
                << backend << "since=" + yesterday + "&station=" + QString::fromLatin1(QUrl::toPercentEncoding(hostile))
                << QStringList{"--since", yesterday, "--station", hostile};
        }
    }

    void the_summary_is_record_summary_json()
    {
        QFETCH(QString, backend);
        QFETCH(QString, query);
        QFETCH(QStringList, options);
        const QString target = fresh_target(backend);
        Served served;
        QVERIFY(served.start(target, record_settings()));
        Record& r = *served.record;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime yesterday = start_of_today_utc().addSecs(-3600);
        for (int i = 0; i < 3; ++i)
            r.append(row_of("A", "001", RecordResult::passed, now));
        r.append(row_of("A", "001", RecordResult::failed, now));
        r.append(refused_row("A", "001", now));
        r.append(row_of("A", "001", RecordResult::interrupted, now));
        r.append(row_of("A", "001", RecordResult::passed, now, "identify"));
        r.begin(row_of("A", "002", RecordResult::started, now));
        r.append(row_of("B", "003", RecordResult::passed, now));
        r.append(row_of("B", "003", RecordResult::failed, yesterday));
        r.append(row_of("B", "003", RecordResult::passed, yesterday.addSecs(-86400)));
        r.append(row_of("<img src=x onerror=alert(1)>", "004", RecordResult::passed, now));

        const HttpAnswer answer =
            http_get(served.port(), "/api/summary" + (query.isEmpty() ? std::string() : "?" + query.toStdString()));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Content-Type"), std::string("application/json"));
        const QJsonArray groups = answer.json().value(QLatin1String("groups")).toArray();
        QVERIFY(!groups.isEmpty());

        const CliRun cli = run_tool(QStringList{"record", "summary", "--record", target, "--json"} + options,
                                    [this](CliEnvironment& env) { env.spool_folder = record_settings().spool_folder; });
        QVERIFY2(cli.status == 0, qPrintable(cli.err));
        const QStringList lines = cli.out_lines();
        QCOMPARE(groups.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(groups.at(i).toObject(), QJsonDocument::fromJson(lines.at(i).toUtf8()).object());
        QCOMPARE(answer.json().value(QLatin1String("record")).toString(), masked_target(target));
    }

    void the_station_cards_add_up_the_rows_data() { backends(); }

    void the_station_cards_add_up_the_rows()
    {
        QFETCH(QString, backend);
        Served served;
        QVERIFY(served.start(fresh_target(backend), record_settings()));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime minutes_ago = now.addSecs(-20 * 60);
        const QDateTime hours_ago = now.addSecs(-70 * 60);
        QList<RecordRow> rows{
            // A run of two at the end.
            row_of("S1", "001", RecordResult::passed, now), row_of("S1", "001", RecordResult::failed, now),
            row_of("S1", "001", RecordResult::failed, now),
            // Ended by a pass; a refusal after it is no failure.
            row_of("S1", "002", RecordResult::failed, now), row_of("S1", "002", RecordResult::interrupted, now),
            row_of("S1", "002", RecordResult::passed, now), refused_row("S1", "002", now),
            // A refusal between two failures does not end the run.
            row_of("S1", "003", RecordResult::failed, now), refused_row("S1", "003", now),
            row_of("S1", "003", RecordResult::failed, now),
            // A command that programs no chip neither counts nor ends it.
            row_of("S1", "004", RecordResult::passed, now), row_of("S1", "004", RecordResult::failed, now),
            row_of("S1", "004", RecordResult::passed, now, "identify"),
            row_of("S1", "004", RecordResult::failed, now, "version"),
            // Quiet for twenty minutes.
            row_of("S2", "010", RecordResult::passed, minutes_ago),
            row_of("S2", "010", RecordResult::failed, minutes_ago),
            // Not in the last hour.
            row_of("S3", "020", RecordResult::passed, hours_ago)};
        for (const RecordRow& row : rows)
            served.record->append(row);
        // A burn under way at the end: neither a failure nor the end of a run.
        RecordRow last = row_of("S1", "005", RecordResult::failed, now);
        served.record->append(last);
        last.result = RecordResult::started;
        served.record->begin(last);
        rows << row_of("S1", "005", RecordResult::failed, now) << last;

        const QDateTime day_start = start_of_today_utc();
        std::map<QString, Expected> expected;
        for (const RecordRow& row : rows) {
            Expected& e = expected[row.station];
            if (!e.newest.isValid() || row.time_utc > e.newest)
                e.newest = row.time_utc;
            if (!is_chip(row))
                continue;
            const bool refused = row.result == RecordResult::failed && reason_sent_nothing(row.reason);
            const bool worked = !refused && row.result != RecordResult::started;
            if (row.time_utc >= day_start) {
                e.passed += row.result == RecordResult::passed;
                e.failed += row.result == RecordResult::failed && !refused;
                e.refused += refused;
                e.interrupted += row.result == RecordResult::interrupted;
                e.started += row.result == RecordResult::started;
                e.programmer_passed[row.serial_number] += row.result == RecordResult::passed;
            }
            if (row.time_utc >= now.addSecs(-3600) && worked)
                ++e.hour_worked_on;
            int& run = e.runs[row.serial_number];
            if (row.result == RecordResult::passed)
                run = 0;
            else if (worked)
                ++run;
        }
        expected["S1"].runs = {{"001", 2}, {"002", 0}, {"003", 2}, {"004", 1}, {"005", 1}};

        const HttpAnswer answer = http_get(served.port(), "/api/stations");
        QCOMPARE(answer.status, 200);
        const QJsonObject o = answer.json();
        QCOMPARE(o.value(QLatin1String("quiet_after_s")).toInt(), 600);
        QCOMPARE(o.value(QLatin1String("poll_ms")).toInt(), fast_serve_settings().page_poll_ms);
        QVERIFY(!o.contains(QLatin1String("lots")));
        const QJsonArray stations = o.value(QLatin1String("stations")).toArray();
        QCOMPARE(stations.size(), 3);
        for (const QJsonValue& value : stations) {
            const QJsonObject s = value.toObject();
            const QString name = s.value(QLatin1String("station")).toString();
            QVERIFY2(expected.count(name), qPrintable(name));
            const Expected& e = expected[name];
            const QJsonObject today = s.value(QLatin1String("today")).toObject();
            QCOMPARE(today.value(QLatin1String("passed")).toInt(), e.passed);
            QCOMPARE(today.value(QLatin1String("failed")).toInt(), e.failed);
            QCOMPARE(today.value(QLatin1String("interrupted")).toInt(), e.interrupted);
            QCOMPARE(today.value(QLatin1String("refused")).toInt(), e.refused);
            QCOMPARE(today.value(QLatin1String("started")).toInt(), e.started);
            const int worked = e.passed + e.failed + e.interrupted;
            QCOMPARE(today.contains(QLatin1String("yield")), worked > 0);
            if (worked > 0)
                QCOMPARE(today.value(QLatin1String("yield")).toDouble(), double(e.passed) / worked);
            QCOMPARE(s.value(QLatin1String("last_hour")).toObject().value(QLatin1String("chips_per_hour")).toInt(),
                     e.hour_worked_on);
            QCOMPARE(s.value(QLatin1String("last_row_utc")).toString(), record_time_text(e.newest));
            QCOMPARE(s.value(QLatin1String("quiet")).toBool(), name != QLatin1String("S1"));
            if (name != QLatin1String("S1"))
                continue;
            const QJsonArray programmers = s.value(QLatin1String("programmers")).toArray();
            QCOMPARE(programmers.size(), 5);
            for (const QJsonValue& p : programmers) {
                const QString serial = p.toObject().value(QLatin1String("serial_number")).toString();
                QCOMPARE(p.toObject().value(QLatin1String("failures_in_row")).toInt(), e.runs.at(serial));
                QCOMPARE(p.toObject().value(QLatin1String("today")).toObject().value(QLatin1String("passed")).toInt(),
                         e.programmer_passed.at(serial));
            }
        }
    }

    void the_lots_count_their_chips_data() { backends(); }

    // Per lot and job: today's chips, and the burns that passed in all,
    // which its job's quota counts.
    void the_lots_count_their_chips()
    {
        QFETCH(QString, backend);
        Served served;
        QVERIFY(served.start(fresh_target(backend), record_settings()));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime yesterday = start_of_today_utc().addSecs(-3600);
        const auto of_lot = [](RecordRow row, const QString& lot, const QString& job, const QString& label) {
            row.lot = lot;
            row.job_sha256 = job;
            row.label = label;
            return row;
        };
        const QString job_a(64, QLatin1Char('a'));
        const QString job_b(64, QLatin1Char('b'));
        const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>");
        const QList<RecordRow> rows{
            of_lot(row_of("S1", "001", RecordResult::passed, now), "L-1", job_a, hostile),
            of_lot(row_of("S1", "001", RecordResult::passed, now), "L-1", job_a, hostile),
            of_lot(row_of("S2", "002", RecordResult::failed, now), "L-1", job_a, hostile),
            of_lot(refused_row("S2", "002", now), "L-1", job_a, hostile),
            of_lot(row_of("S1", "001", RecordResult::passed, now, "identify"), "L-1", job_a, hostile),
            // Yesterday's pass counts toward the lot, not toward today.
            of_lot(row_of("S1", "001", RecordResult::passed, yesterday), "L-1", job_a, hostile),
            // The same job in another lot is another card.
            of_lot(row_of("S1", "001", RecordResult::interrupted, now), "L-2", job_a, hostile),
            // A lot only yesterday has no card.
            of_lot(row_of("S1", "001", RecordResult::passed, yesterday), "L-old", job_b, "old"),
            // Rows of no job.
            row_of("S3", "003", RecordResult::passed, now)};
        for (const RecordRow& row : rows)
            served.record->append(row);

        const HttpAnswer answer = http_get(served.port(), "/api/stations");
        QCOMPARE(answer.status, 200);
        const QJsonArray lots = answer.json().value(QLatin1String("lots")).toArray();
        QCOMPARE(lots.size(), 2);
        const QJsonObject first = lots.at(0).toObject();
        QCOMPARE(first.value(QLatin1String("lot")).toString(), QStringLiteral("L-1"));
        QCOMPARE(first.value(QLatin1String("job_sha256")).toString(), job_a);
        QCOMPARE(first.value(QLatin1String("label")).toString(), hostile);
        const QJsonObject today = first.value(QLatin1String("today")).toObject();
        QCOMPARE(today.value(QLatin1String("passed")).toInt(), 2);
        QCOMPARE(today.value(QLatin1String("failed")).toInt(), 1);
        QCOMPARE(today.value(QLatin1String("refused")).toInt(), 1);
        QCOMPARE(today.value(QLatin1String("yield")).toDouble(), 2.0 / 3.0);
        QCOMPARE(first.value(QLatin1String("passed_in_all")).toInt(), 3);
        const QJsonObject second = lots.at(1).toObject();
        QCOMPARE(second.value(QLatin1String("lot")).toString(), QStringLiteral("L-2"));
        QCOMPARE(second.value(QLatin1String("today")).toObject().value(QLatin1String("interrupted")).toInt(), 1);
        QCOMPARE(second.value(QLatin1String("passed_in_all")).toInt(), 0);
    }

    void rows_come_by_id_in_pages_data() { backends(); }

    void rows_come_by_id_in_pages()
    {
        QFETCH(QString, backend);
        Served served;
        QVERIFY(served.start(fresh_target(backend), record_settings()));
        QStringList written;
        for (int i = 0; i < 25; ++i) {
            RecordRow row = row_of(QStringLiteral("S%1").arg(i), "001", RecordResult::passed);
            served.record->append(row);
            written << row.station;
        }
        QStringList read;
        qint64 since = 0;
        qint64 previous = 0;
        for (int page = 0; page < 10; ++page) {
            const HttpAnswer answer =
                http_get(served.port(), QStringLiteral("/api/rows?since=%1&limit=10").arg(since).toStdString());
            QCOMPARE(answer.status, 200);
            const QJsonArray rows = answer.json().value(QLatin1String("rows")).toArray();
            QVERIFY(rows.size() <= 10);
            for (const QJsonValue& row : rows) {
                const qint64 id = row.toObject().value(QLatin1String("id")).toVariant().toLongLong();
                QVERIFY(id > previous);
                previous = id;
                read << row.toObject().value(QLatin1String("station")).toString();
            }
            const qint64 last = answer.json().value(QLatin1String("last_id")).toVariant().toLongLong();
            QCOMPARE(last, rows.isEmpty() ? since : previous);
            if (rows.isEmpty())
                break;
            since = last;
        }
        QCOMPARE(read, written);

        // The newest, oldest first; a row begun and finished keeps its id.
        RecordRow burning = row_of("late", "009", RecordResult::started);
        const Record::RowId begun = served.record->begin(burning);
        QTest::qWait(fast_serve_settings().shared_answer_ms + 50);
        HttpAnswer newest = http_get(served.port(), "/api/rows?last=3");
        QCOMPARE(newest.status, 200);
        QJsonArray rows = newest.json().value(QLatin1String("rows")).toArray();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toObject().value(QLatin1String("station")).toString(), QStringLiteral("S23"));
        const QJsonObject started = rows.at(2).toObject();
        QCOMPARE(started.value(QLatin1String("result")).toString(), QStringLiteral("started"));
        QCOMPARE(started.value(QLatin1String("row_uid")).toString(), begun.uid);
        burning.result = RecordResult::passed;
        served.record->finish(begun, burning);
        QTest::qWait(fast_serve_settings().shared_answer_ms + 50);
        newest = http_get(served.port(), "/api/rows?last=3");
        const QJsonObject finished = newest.json().value(QLatin1String("rows")).toArray().at(2).toObject();
        QCOMPARE(finished.value(QLatin1String("id")), started.value(QLatin1String("id")));
        QCOMPARE(finished.value(QLatin1String("result")).toString(), QStringLiteral("passed"));
        // Every column of the export, under its name.
        for (const QString& column : export_header())
            QVERIFY2(finished.contains(column), qPrintable(column));
        QCOMPARE(finished.value(QLatin1String("duration_ms")).toInt(), 800);
        QCOMPARE(finished.value(QLatin1String("operator")).toString(), QStringLiteral("anna"));

        QCOMPARE(http_get(served.port(), "/api/rows").json().value(QLatin1String("rows")).toArray().size(), 26);
    }

    // No request returns more than the most (1,000 as shipped), and without a
    // limit a hundred.
    void rows_come_at_most_so_many_at_a_time()
    {
        ServeSettings settings = fast_serve_settings();
        settings.rows_per_request = 20;
        Served served;
        QVERIFY(served.start(fresh_target(QStringLiteral("sqlite")), record_settings(), settings));
        for (int i = 0; i < 25; ++i)
            served.record->append(row_of("S1", "001", RecordResult::passed));
        QCOMPARE(
            http_get(served.port(), "/api/rows?since=0&limit=20").json().value(QLatin1String("rows")).toArray().size(),
            20);
        QCOMPARE(http_get(served.port(), "/api/rows?last=20").json().value(QLatin1String("rows")).toArray().size(), 20);
        QCOMPARE(http_get(served.port(), "/api/rows?since=0&limit=21").status, 400);
        QCOMPARE(http_get(served.port(), "/api/rows?last=21").status, 400);
        QCOMPARE(http_get(served.port(), "/api/rows").json().value(QLatin1String("rows")).toArray().size(), 20);
        settings.rows_per_request = 1000;
        Served shipped;
        QVERIFY(shipped.start(fresh_target(QStringLiteral("sqlite")), record_settings(), settings));
        for (int i = 0; i < 120; ++i)
            shipped.record->append(row_of("S1", "001", RecordResult::passed));
        QCOMPARE(http_get(shipped.port(), "/api/rows").json().value(QLatin1String("rows")).toArray().size(), 100);
        QCOMPARE(http_get(shipped.port(), "/api/rows?limit=1000").json().value(QLatin1String("rows")).toArray().size(),
                 120);
    }

    void bad_requests_are_refused_and_the_server_answers_on_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("since not a number") << "/api/rows?since=abc" << 400;
        QTest::newRow("since negative") << "/api/rows?since=-1" << 400;
        QTest::newRow("since huge") << "/api/rows?since=99999999999999999999999999" << 400;
        QTest::newRow("since above 2^53") << "/api/rows?since=9007199254740993" << 400;
        QTest::newRow("since with a sign") << "/api/rows?since=%2B5" << 400;
        QTest::newRow("since with an exponent") << "/api/rows?since=1e3" << 400;
        QTest::newRow("since in hex") << "/api/rows?since=0x10" << 400;
        QTest::newRow("since empty") << "/api/rows?since=" << 400;
        QTest::newRow("since twice") << "/api/rows?since=1&since=2" << 400;
        QTest::newRow("limit zero") << "/api/rows?limit=0" << 400;
        QTest::newRow("limit above the most") << "/api/rows?limit=1001" << 400;
        QTest::newRow("limit huge") << "/api/rows?limit=100000000000" << 400;
        QTest::newRow("last zero") << "/api/rows?last=0" << 400;
        QTest::newRow("last above the most") << "/api/rows?last=1001" << 400;
        QTest::newRow("last with since") << "/api/rows?last=5&since=1" << 400;
        QTest::newRow("an unknown value") << "/api/rows?order=desc" << 400;
        QTest::newRow("summary since not a date") << "/api/summary?since=yesterday" << 400;
        QTest::newRow("summary until no date") << "/api/summary?until=2026-13-45" << 400;
        QTest::newRow("summary backwards") << "/api/summary?since=2026-12-15&until=2026-12-14" << 400;
        QTest::newRow("summary empty station") << "/api/summary?station=" << 400;
        QTest::newRow("summary unknown value") << "/api/summary?by=lot" << 400;
        QTest::newRow("stations takes none") << "/api/stations?x=1" << 400;
        QTest::newRow("dot dot") << "/../etc/passwd" << 404;
        QTest::newRow("dot dot in the interface") << "/api/../api/rows" << 404;
        QTest::newRow("dot dot escaped") << "/%2e%2e/%2e%2e/etc/passwd" << 404;
        QTest::newRow("dot dot after a file") << "/page.js/.." << 404;
        QTest::newRow("slash escaped") << "/..%2fapi/rows" << 404;
        QTest::newRow("a dot is no wildcard") << "/pageXjs" << 404;
        QTest::newRow("no such page") << "/index.html" << 404;
        QTest::newRow("no such path") << "/api/rows/1" << 404;
        QTest::newRow("the interface itself") << "/api/" << 404;
    }

    void bad_requests_are_refused_and_the_server_answers_on()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        Served* served = kept(QStringLiteral("bad requests"));
        QVERIFY(served);
        const HttpAnswer answer = http_get(served->port(), path.toStdString());
        QCOMPARE(answer.status, status);
        if (status == 400)
            QVERIFY2(!answer.json().value(QLatin1String("error")).toString().isEmpty(), answer.body.c_str());
        QCOMPARE(http_get(served->port(), "/api/stations").status, 200);
    }

    // A request line of a mebibyte, header lines without end: answered (414,
    // 400) or dropped within the request's bound, the server answering others.
    void oversized_requests_end_within_a_bound_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("a request line of 1 MiB") << 0;
        QTest::newRow("header lines without end") << 1;
    }

    void oversized_requests_end_within_a_bound()
    {
        QFETCH(int, kind);
        Served served;
        QVERIFY(served.start(fresh_target(QStringLiteral("sqlite")), record_settings()));
        RawClient client(served.port());
        QVERIFY(client.connected());
        QElapsedTimer took;
        took.start();
        std::thread sender([&client, kind] {
            if (kind == 0) {
                client.send("GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
            } else {
                client.send("GET / HTTP/1.1\r\n");
                const std::string header = "X-Padding: " + std::string(100, 'p') + "\r\n";
                for (int i = 0; i < 200000 && client.send(header); ++i) {
                }
            }
        });
        const int bound = fast_serve_settings().request_read_bound_ms + fast_serve_settings().linger_bound_ms + 2000;
        const bool closed = client.closed_within(bound);
        sender.join();
        QVERIFY2(closed, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(client.status() == -1 || client.status() == (kind == 0 ? 414 : 400), client.received.c_str());
        QCOMPARE(http_get(served.port(), "/api/stations").status, 200);
    }

    // One byte a second: dropped once its bound is up, while others are answered at once.
    void a_slow_client_is_dropped_while_others_are_served()
    {
        Served served;
        QVERIFY(served.start(fresh_target(QStringLiteral("sqlite")), record_settings()));
        RawClient slow(served.port());
        QVERIFY(slow.connected());
        QElapsedTimer took;
        took.start();
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            const std::string request = "GET /api/stations HTTP/1.1\r\nHost: x\r\n\r\n";
            for (size_t i = 0; i < request.size() && !stop; ++i) {
                if (!slow.send(request.substr(i, 1)))
                    return;
                for (int waited = 0; waited < 1000 && !stop; waited += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer one;
            one.start();
            QCOMPARE(http_get(served.port(), "/api/stations").status, 200);
            QVERIFY2(one.elapsed() < 1000, qPrintable(QString::number(one.elapsed())));
        }
        const int bound = fast_serve_settings().request_read_bound_ms + fast_serve_settings().linger_bound_ms + 1500;
        const bool closed = slow.closed_within(bound);
        stop = true;
        sender.join();
        QVERIFY2(closed, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(took.elapsed() < bound, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(slow.status(), -1);
    }

    void only_get_and_head_are_answered_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
            for (const char* path : {"/", "/api/summary", "/api/rows"})
                QTest::addRow("%s %s", method, path) << method << path << "" << 405;
        }
        QTest::newRow("POST with a body") << "POST"
                                          << "/api/rows" << QString(100000, QLatin1Char('b')) << 405;
        QTest::newRow("PUT with a body") << "PUT"
                                         << "/page.js"
                                         << "window.x = 1" << 405;
        // A method HTTP does not know is refused by the library as it reads the request.
        QTest::newRow("an unknown method") << "FOO"
                                           << "/api/rows"
                                           << "" << 400;
    }

    void only_get_and_head_are_answered()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        Served* served = kept(QStringLiteral("methods"));
        QVERIFY(served);
        const HttpAnswer answer =
            http(served->port(), method.toStdString(), path.toStdString(), {}, body.toStdString());
        QVERIFY(answer.answered);
        QCOMPARE(answer.status, status);
        if (status == 405)
            QCOMPARE(answer.header("Allow"), std::string("GET, HEAD"));
        QVERIFY(answer.body.empty());
        QCOMPARE(answer.header("X-Content-Type-Options"), std::string("nosniff"));
        QCOMPARE(http_get(served->port(), path.toStdString()).status, 200);
    }

    void head_answers_without_a_body_and_get_takes_none()
    {
        Served served;
        QVERIFY(served.start(fresh_target(QStringLiteral("sqlite")), record_settings()));
        for (const char* path : {"/", "/page.js", "/page.css", "/api/stations", "/api/summary", "/api/rows"}) {
            const HttpAnswer get = http_get(served.port(), path);
            const HttpAnswer head = http(served.port(), "HEAD", path);
            QCOMPARE(get.status, 200);
            QCOMPARE(head.status, 200);
            QVERIFY(head.body.empty());
            QVERIFY(!get.body.empty());
            QCOMPARE(head.header("Content-Type"), get.header("Content-Type"));
        }
        QCOMPARE(http(served.port(), "GET", "/api/rows", {}, "since=1").status, 413);
        RawClient chunked(served.port());
        QVERIFY(chunked.send(
            "GET /api/rows HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
        QVERIFY(chunked.closed_within(5000));
        QCOMPARE(chunked.status(), 413);
    }

    void the_token_guards_the_interface_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("authorization"); // "-": none
        QTest::addColumn<int>("status");
        const QString token = QStringLiteral("k3Y-0123456789abcdef");
        for (const char* path : {"/api/summary", "/api/rows", "/api/stations", "/api/nothing"}) {
            const bool exists = QLatin1String(path) != QLatin1String("/api/nothing");
            QTest::addRow("%s, no header", path) << path << "-" << 401;
            QTest::addRow("%s, empty", path) << path << "" << 401;
            QTest::addRow("%s, another token", path) << path << "Bearer k3Y-0123456789abcdeX" << 401;
            QTest::addRow("%s, a prefix", path) << path << "Bearer k3Y-0123" << 401;
            QTest::addRow("%s, longer", path) << path << "Bearer " + token + "0" << 401;
            QTest::addRow("%s, no scheme", path) << path << token << 401;
            QTest::addRow("%s, basic", path) << path << "Basic " + token << 401;
            QTest::addRow("%s, the token", path) << path << "Bearer " + token << (exists ? 200 : 404);
            QTest::addRow("%s, lower case", path) << path << "bearer " + token << (exists ? 200 : 404);
        }
        // The page's files hold no data: the browser loads them to ask for the token.
        for (const char* path : {"/", "/page.js", "/page.css"})
            QTest::addRow("%s without a token", path) << path << "-" << 200;
    }

    void the_token_guards_the_interface()
    {
        QFETCH(QString, path);
        QFETCH(QString, authorization);
        QFETCH(int, status);
        Served* served = kept(QStringLiteral("token"), AccessToken::of("k3Y-0123456789abcdef"));
        QVERIFY(served);
        served->record->append(row_of("anna's station", "001", RecordResult::passed));
        httplib::Headers headers;
        if (authorization != QLatin1String("-"))
            headers.emplace("Authorization", authorization.toStdString());
        const HttpAnswer answer = http_get(served->port(), path.toStdString(), headers);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            // Nothing else: no body, no data.
            QVERIFY(answer.body.empty());
            QCOMPARE(answer.header("WWW-Authenticate"), std::string("Bearer"));
        }
    }

    void every_answer_carries_the_security_headers_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("the page") << "GET"
                                  << "/" << 200;
        QTest::newRow("the script") << "GET"
                                    << "/page.js" << 200;
        QTest::newRow("the interface") << "GET"
                                       << "/api/stations" << 200;
        QTest::newRow("a head") << "HEAD"
                                << "/api/rows" << 200;
        QTest::newRow("a bad query") << "GET"
                                     << "/api/rows?since=x" << 400;
        QTest::newRow("no token") << "GET"
                                  << "/api/summary?token" << 401;
        QTest::newRow("no such path") << "GET"
                                      << "/nothing" << 404;
        QTest::newRow("another method") << "DELETE"
                                        << "/" << 405;
        QTest::newRow("a line too long") << "GET"
                                         << "/" + QString(9000, QLatin1Char('a')) << 414;
    }

    void every_answer_carries_the_security_headers()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        Served* open_served = kept(QStringLiteral("headers"));
        Served* guarded = kept(QStringLiteral("headers with a token"), AccessToken::of("k3Y-0123456789abcdef"));
        QVERIFY(open_served && guarded);
        const int port = status == 401 ? guarded->port() : open_served->port();
        const HttpAnswer answer = http(port, method.toStdString(), path.toStdString());
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Content-Security-Policy"),
                 std::string("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                             "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"));
        QCOMPARE(answer.header("X-Content-Type-Options"), std::string("nosniff"));
        QCOMPARE(answer.header("Cache-Control"), std::string("no-store"));
        QVERIFY(answer.headers.find("Set-Cookie") == answer.headers.end());
    }

    // The record's URL holds the role's password: no answer, header or
    // error of the server shows it, up and down.
    void the_password_is_never_shown()
    {
        const QString url = fresh_target(QStringLiteral("postgresql"));
        QVERIFY(url.contains(QString::fromLatin1(QUrl::toPercentEncoding(PostgresCluster::password()))));
        Served served;
        QVERIFY(served.start(url, record_settings()));
        served.record->append(row_of("S1", "001", RecordResult::passed));
        const QStringList secrets{PostgresCluster::password(),
                                  QString::fromLatin1(QUrl::toPercentEncoding(PostgresCluster::password())),
                                  QStringLiteral("unseen")};
        const auto check = [&](const HttpAnswer& answer) {
            std::string all = answer.body;
            for (const auto& [name, value] : answer.headers)
                all += name + ": " + value + "\n";
            for (const QString& secret : secrets)
                QVERIFY2(!QString::fromStdString(all).contains(secret), all.c_str());
        };
        const std::vector<std::string> paths{
            "/", "/page.js", "/page.css", "/api/summary", "/api/stations", "/api/rows", "/api/rows?last=5"};
        for (const std::string& path : paths) {
            const HttpAnswer answer = http_get(served.port(), path);
            QCOMPARE(answer.status, 200);
            check(answer);
        }
        QCOMPARE(http_get(served.port(), "/api/stations").json().value(QLatin1String("record")).toString(),
                 masked_target(url));
        ServerAway away(cluster_);
        QVERIFY(away.stopped());
        // An answer made just before the server went is still given for the
        // time answers are shared; the next one is the record's 503.
        const int bound = fast_serve_settings().shared_answer_ms + record_settings().busy_bound_ms + 2000;
        for (const std::string& path : paths) {
            HttpAnswer answer = http_get(served.port(), path);
            if (path.rfind("/api/", 0) == 0) {
                QElapsedTimer waited;
                waited.start();
                while (answer.status == 200 && waited.elapsed() < bound) {
                    check(answer);
                    QTest::qWait(50);
                    answer = http_get(served.port(), path);
                }
                QCOMPARE(answer.status, 503);
                QVERIFY(!answer.json().value(QLatin1String("error")).toString().isEmpty());
            }
            check(answer);
        }
    }

    // The server goes away: 503 with the reason, within a bound; back: the
    // answers are, without a restart.
    void a_database_that_goes_away_answers_503_and_comes_back()
    {
        const QString url = fresh_target(QStringLiteral("postgresql"));
        Served served;
        QVERIFY(served.start(url, record_settings()));
        served.record->append(row_of("S1", "001", RecordResult::passed));
        const std::vector<std::string> paths{"/api/summary", "/api/stations", "/api/rows", "/api/rows?last=5"};
        for (const std::string& path : paths)
            QCOMPARE(http_get(served.port(), path).status, 200);
        ServerAway away(cluster_);
        QVERIFY(away.stopped());
        for (const std::string& path : paths) {
            QTRY_COMPARE_WITH_TIMEOUT(http_get(served.port(), path).status, 503, 5000);
            QVERIFY(!http_get(served.port(), path).json().value(QLatin1String("error")).toString().isEmpty());
        }
        // The page itself is still there, to say so.
        QCOMPARE(http_get(served.port(), "/").status, 200);
        QVERIFY(away.back());
        for (const std::string& path : paths)
            QTRY_COMPARE_WITH_TIMEOUT(http_get(served.port(), path).status, 200, 10000);
        QCOMPARE(http_get(served.port(), "/api/stations")
                     .json()
                     .value(QLatin1String("stations"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QLatin1String("station"))
                     .toString(),
                 QStringLiteral("S1"));
    }

    // A record made before these indexes gets them at serve's start; a role
    // that may not make them is told, and the interface answers all the same.
    void the_view_indexes_are_added_to_a_record_without_them_data() { backends(); }

    void the_view_indexes_are_added_to_a_record_without_them()
    {
        QFETCH(QString, backend);
        const QString target = fresh_target(backend);
        const auto drop = [&](const QString& index) {
            if (backend == QLatin1String("postgresql")) {
                QString out;
                QVERIFY2(cluster_.admin(QStringLiteral("DROP INDEX %1").arg(index), &out, QUrl(target).path().mid(1)),
                         qPrintable(out));
                return;
            }
            const QString connection = QStringLiteral("drop-index");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(target);
                QVERIFY(db.open());
                QSqlQuery q(db);
                QVERIFY(q.exec(QStringLiteral("DROP INDEX %1").arg(index)));
            }
            QSqlDatabase::removeDatabase(connection);
        };
        const auto indexes_there = [&] {
            QStringList there;
            for (const ViewIndex& index : view_indexes()) {
                if (backend == QLatin1String("postgresql")) {
                    QString out;
                    cluster_.admin(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(index.name), &out,
                                   QUrl(target).path().mid(1));
                    if (out == QLatin1String("t"))
                        there << index.name;
                } else {
                    const QString connection = QStringLiteral("look-index");
                    {
                        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                        db.setDatabaseName(target);
                        db.open();
                        QSqlQuery q(db);
                        q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE name = '%1'").arg(index.name));
                        if (q.next())
                            there << index.name;
                    }
                    QSqlDatabase::removeDatabase(connection);
                }
            }
            return there;
        };
        QStringList all;
        for (const ViewIndex& index : view_indexes())
            all << index.name;
        {
            std::unique_ptr<Record> made = open_test_record(target, record_settings());
            QVERIFY(made);
            made->append(row_of("S1", "001", RecordResult::passed));
            QVERIFY(made->close(10000));
        }
        QCOMPARE(indexes_there(), all);
        for (const QString& index : all)
            drop(index);
        QCOMPARE(indexes_there(), QStringList());
        {
            std::unique_ptr<Record> record = open_test_record(target, record_settings());
            QVERIFY(record);
            QCOMPARE(record->add_view_indexes(), QStringList());
            QCOMPARE(record->add_view_indexes(), QStringList());
            QVERIFY(record->close(10000));
        }
        QCOMPARE(indexes_there(), all);
        if (backend != QLatin1String("postgresql"))
            return;
        // A viewer's role, which does not own the table.
        for (const QString& index : all)
            drop(index);
        const QString database = QUrl(target).path().mid(1);
        QString out;
        cluster_.admin(QStringLiteral("DROP ROLE IF EXISTS vostrel_viewer"), &out);
        QVERIFY2(cluster_.admin(QStringLiteral("CREATE ROLE vostrel_viewer LOGIN PASSWORD 'viewer-pw'"), &out),
                 qPrintable(out));
        QVERIFY2(cluster_.admin(QStringLiteral("GRANT CREATE, USAGE ON SCHEMA public TO vostrel_viewer; "
                                               "GRANT SELECT ON vostrel_meta, record_rows TO vostrel_viewer"),
                                &out, database),
                 qPrintable(out));
        const QString viewer =
            QStringLiteral("postgresql://vostrel_viewer:viewer-pw@/%1?host=%2").arg(database, cluster_.folder());
        Served served;
        QVERIFY(served.start(viewer, record_settings()));
        const QStringList refused = served.record->add_view_indexes();
        QCOMPARE(refused.size(), all.size());
        for (int i = 0; i < all.size(); ++i) {
            QVERIFY2(refused.at(i).contains(all.at(i)) && refused.at(i).contains(QLatin1String("owner")),
                     qPrintable(refused.at(i)));
            QVERIFY2(!refused.at(i).contains(QLatin1String("viewer-pw")), qPrintable(refused.at(i)));
        }
        QCOMPARE(http_get(served.port(), "/api/stations").status, 200);
        QCOMPARE(http_get(served.port(), "/api/rows?last=1").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServeHttp)
#include "test_serve_http.moc"
