// SPDX-License-Identifier: GPL-3.0-or-later
// A job's quota on the production line: counted in the record that every
// station shares, so that the stations together never pass more chips than
// ordered, and the line ends on its own once they have.
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "../record/postgres_cluster.h"
#include "cli_run_helpers.h"
#include "production_run_helpers.h"
#include "protocol/codes.h"

using namespace std::chrono_literals;
using namespace production_test;

namespace {

QByteArray quota_job(int quota, const QByteArray& lot)
{
    return "{\"schema_version\": 1, \"kind\": \"kirn\", \"lot\": \"" + lot +
           "\", \"quota\": " + QByteArray::number(quota) + ", \"keys\": [5, 17, 63]}\n";
}

int events_on(const ProductionRun& run, const QString& kind, const QString& port)
{
    int found = 0;
    for (const QJsonObject& o : run.events(kind))
        found += o.value("port").toString() == port ? 1 : 0;
    return found;
}

// An operator's hand at one socket: a chip seated, taken out once its burn
// has a result, and a fresh one seated once the lane has seen it go.
struct Socket {
    sim::VirtualProgrammer programmer;
    const ProductionRun* run = nullptr;
    int burnt = 0;
    bool seated = false;

    QString port() const { return port_of(programmer); }
    void tend()
    {
        if (!seated && events_on(*run, "chip_removed", port()) >= burnt) {
            programmer.set_chip(sim::ChipKind::kirn);
            seated = true;
        } else if (seated && events_on(*run, "result", port()) > burnt) {
            ++burnt;
            programmer.set_chip(sim::ChipKind::none);
            seated = false;
        }
    }
};

} // namespace

class TestJobQuota : public QObject {
    Q_OBJECT
private slots:
    // Two stations, two programmers each, run one job on one record and are
    // kept supplied with chips: between them they pass exactly the quota's
    // chips, burn no more, and both end on their own with status 0.
    void two_stations_on_one_record_pass_the_quota_and_no_more_data()
    {
        QTest::addColumn<bool>("postgresql");
        QTest::newRow("an SQLite file") << false;
        QTest::newRow("a PostgreSQL server") << true;
    }
    void two_stations_on_one_record_pass_the_quota_and_no_more()
    {
        QFETCH(bool, postgresql);
        constexpr int quota = 5;
        QTemporaryDir dir;
        std::optional<PostgresCluster> cluster;
        QString record = dir.filePath("line.sqlite");
        if (postgresql) {
            cluster.emplace();
            QString error;
            QVERIFY2(cluster->create(error), qPrintable(error));
            QVERIFY(cluster->create_database(QStringLiteral("line")));
            record = cluster->url(QStringLiteral("line"));
        }
        QFile job_file(dir.filePath("job.json"));
        QVERIFY(job_file.open(QIODevice::WriteOnly));
        job_file.write(quota_job(quota, "WO-Q"));
        job_file.close();

        std::vector<std::unique_ptr<Socket>> sockets;
        for (int i = 0; i < 4; ++i) {
            sockets.push_back(std::make_unique<Socket>());
            QVERIFY(sockets.back()->programmer.set_serial_number(std::uint8_t(21 + i)));
            sockets.back()->programmer.set_chip(sim::ChipKind::none);
            sockets.back()->programmer.set_burn_ticks(3, 20ms);
        }
        const auto station = [&](const QString& name, int first) {
            return QStringList{"-P",        sockets[std::size_t(first)]->port(),
                               "-P",        sockets[std::size_t(first + 1)]->port(),
                               "--station", name,
                               "--record",  record,
                               "--job",     job_file.fileName()};
        };
        const auto adjust = [&](CliEnvironment& env) {
            env.timing.record_reconnect_interval = 100; // a lane held by burns under way asks again soon
            env.spool_folder = dir.filePath("spool");
        };
        ProductionRun a(station("A", 0), adjust);
        ProductionRun b(station("B", 2), adjust);
        for (std::size_t i = 0; i < sockets.size(); ++i)
            sockets[i]->run = i < 2 ? &a : &b;
        QTRY_VERIFY_WITH_TIMEOUT(a.saw("ready", 2) && b.saw("ready", 2), 10000);

        // Every socket gets chips until both lines have ended.
        QDeadlineTimer bound(60000);
        while (!bound.hasExpired() && (a.ended_within(0) < 0 || b.ended_within(0) < 0)) {
            for (const auto& socket : sockets)
                socket->tend();
            QTest::qWait(5);
        }
        QCOMPARE(a.ended_within(0), 0);
        QCOMPARE(b.ended_within(0), 0);
        for (const ProductionRun* run : {&a, &b}) {
            QVERIFY2(run->saw("quota_reached"), qPrintable(run->err()));
            QCOMPARE(run->events("quota_reached").first().value("message").toString(),
                     QStringLiteral("the quota is reached: 5 of 5 chips of the lot passed; no more are taken"));
            for (const QJsonObject& result : run->events("result"))
                QCOMPARE(result.value("result").toString(), QStringLiteral("pass"));
        }
        QCOMPARE(a.events("result").size() + b.events("result").size(), quota);
        int burns = 0;
        for (const auto& socket : sockets)
            burns += count_of(socket->programmer.received_bytes(), codes::kirn_burn);
        QCOMPARE(burns, quota);
        int passed = 0;
        for (const StoredRow& stored : rows_of(record)) {
            QCOMPARE(stored.row.lot, QStringLiteral("WO-Q"));
            QCOMPARE(stored.row.result, RecordResult::passed);
            ++passed;
        }
        QCOMPARE(passed, quota);
    }

    // Without --json: the quota's line is the run's last before the
    // summary, the lane held by a burn under way stops with it, and the
    // status is 0.
    void a_line_ends_on_its_quota_and_says_so()
    {
        QTemporaryDir dir;
        QFile job_file(dir.filePath("job.json"));
        QVERIFY(job_file.open(QIODevice::WriteOnly));
        job_file.write(quota_job(1, "WO-1"));
        job_file.close();
        const QString record = dir.filePath("line.sqlite");
        sim::VirtualProgrammer first;
        sim::VirtualProgrammer second;
        QVERIFY(first.set_serial_number(31));
        QVERIFY(second.set_serial_number(32));
        for (sim::VirtualProgrammer* p : {&first, &second}) {
            p->set_chip(sim::ChipKind::none);
            p->set_burn_ticks(3, 20ms);
        }
        TestInterrupts interrupts;
        CliRun run;
        // A std::thread, joined before `run` is read: ThreadSanitizer sees a
        // join, not QThread::wait's.
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread thread([&] {
            run = run_tool({"-P", port_of(first), "-P", port_of(second), "--record", record, "burn", "--auto", "--yes",
                            "--job", job_file.fileName()},
                           [&](CliEnvironment& env) {
                               env.timing = production_timing();
                               env.timing.record_reconnect_interval = 100;
                               env.interrupts = &interrupts;
                           });
            done.set_value();
        });
        // Seated once both lanes ask their programmers: a chip on the board
        // when a line starts is not taken for a new one.
        QTRY_VERIFY_WITH_TIMEOUT(count_of(first.received_bytes(), codes::identify) >= 2 &&
                                     count_of(second.received_bytes(), codes::identify) >= 2,
                                 10000);
        first.set_chip(sim::ChipKind::kirn);
        second.set_chip(sim::ChipKind::kirn);
        const bool ended = finished.wait_for(20s) == std::future_status::ready;
        if (!ended) {
            interrupts.press();
            if (finished.wait_for(10s) != std::future_status::ready)
                interrupts.press();
        }
        thread.join();
        QVERIFY2(ended, qPrintable("the line went on past its quota:\n" + run.out + run.err));
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QCOMPARE(count_of(first.received_bytes(), codes::kirn_burn) +
                     count_of(second.received_bytes(), codes::kirn_burn),
                 1);
        const QStringList lines = run.out_lines();
        const int summary = lines.indexOf(QRegularExpression("^total\\s+passed 1\\s+failed 0.*"));
        QVERIFY2(summary > 0, qPrintable(run.out));
        // Above the summary's two lanes, the line the run ended on.
        QVERIFY2(
            lines.at(summary - 3).endsWith("the quota is reached: 1 of 1 chips of the lot passed; no more are taken"),
            qPrintable(run.out));
        QCOMPARE(rows_of(record).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestJobQuota)
#include "test_job_quota.moc"
