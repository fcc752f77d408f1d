// SPDX-License-Identifier: GPL-3.0-or-later
// The production mode and its record: an outage of the record's server, and
// the burns a run that died left unfinished.
#include <QtTest>

#include <chrono>

#include "../record/postgres_cluster.h"
#include "cli_run_helpers.h"
#include "production_run_helpers.h"
#include "protocol/codes.h"

using namespace std::chrono_literals;
using namespace production_test;

namespace {

QList<QJsonObject> results_on(const ProductionRun& run, const QString& port)
{
    QList<QJsonObject> found;
    for (const QJsonObject& o : run.events("result"))
        if (o.value("port").toString() == port)
            found << o;
    return found;
}

// The row a run killed in the middle of a burn leaves: begun, never finished.
QString leave_unfinished_burn(const QString& record, const QString& station, const QString& serial)
{
    QString error;
    const std::unique_ptr<Record> opened = Record::open(record, RecordSettings(), error);
    if (!opened)
        return {};
    RecordRow row;
    row.run_id = new_row_uid();
    row.command = QStringLiteral("burn");
    row.port = QStringLiteral("/dev/ttyUSB7");
    row.serial_number = serial;
    row.chip = QStringLiteral("KIRN");
    row.station = station;
    return opened->begin(row).uid;
}

std::optional<RecordResult> result_of(const QString& record, const QString& uid)
{
    for (const StoredRow& stored : rows_of(record))
        if (stored.row_uid == uid)
            return stored.row.result;
    return std::nullopt;
}

} // namespace

class TestProductionRecord : public QObject {
    Q_OBJECT
private slots:
    // While the record's server is away no lane burns, each says it waits for
    // the record, and a chip seated meanwhile waits on the board; once the
    // server is back every lane takes chips again, and each chip has one row.
    void lanes_wait_for_a_record_server_that_went_away_and_burn_again_once_it_is_back()
    {
        PostgresCluster cluster;
        QString error;
        QVERIFY2(cluster.create(error), qPrintable(error));
        QVERIFY(cluster.create_database(QStringLiteral("line")));
        const QString url = cluster.url(QStringLiteral("line"));
        sim::VirtualProgrammer a;
        sim::VirtualProgrammer b;
        QVERIFY(a.set_serial_number(11));
        QVERIFY(b.set_serial_number(12));
        for (sim::VirtualProgrammer* p : {&a, &b}) {
            p->set_chip(sim::ChipKind::none);
            p->set_burn_ticks(3, 20ms);
        }
        QTemporaryDir dir;
        ProductionRun run(
            {"-P", port_of(a), "-P", port_of(b), "--kind", "kirn", "--record", url, write_keys(dir, "7\n")},
            [&](CliEnvironment& env) {
                env.timing.record_busy_bound = 1000;
                env.timing.record_reconnect_interval = 200;
                env.spool_folder = dir.filePath("spool");
            });
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready", 2), 10000);

        QVERIFY(cluster.stop());
        // Said before any chip is seated, on every lane.
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("record_lost", 2), 10000);
        a.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("chip_seated"), 5000);
        // The programmer is still asked, and nothing is burnt.
        const int requests = count_of(a.received_bytes(), codes::identify);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(a.received_bytes(), codes::identify) > requests + 5, 5000);
        QCOMPARE(count_of(a.received_bytes(), codes::kirn_burn), 0);
        QVERIFY(results_on(run, port_of(a)).isEmpty());

        QVERIFY(cluster.start());
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("record_back", 2), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(results_on(run, port_of(a)).size(), 1, 10000);
        QCOMPARE(results_on(run, port_of(a)).first().value("result").toString(), QStringLiteral("pass"));
        b.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(results_on(run, port_of(b)).size(), 1, 10000);
        QCOMPARE(results_on(run, port_of(b)).first().value("result").toString(), QStringLiteral("pass"));
        QCOMPARE(count_of(a.received_bytes(), codes::kirn_burn), 1);
        QCOMPARE(count_of(b.received_bytes(), codes::kirn_burn), 1);
        QCOMPARE(run.stop(), 0);

        // Each chip once, passed, on the server.
        QStringList burns;
        for (const StoredRow& stored : rows_of(url))
            burns << stored.row.serial_number + QLatin1Char(':') + record_result_name(stored.row.result);
        burns.sort();
        QCOMPARE(burns, (QStringList{"011:passed", "012:passed"}));
    }

    // A burn that never ended on this programmer at this station is closed as
    // interrupted when a line opens its port, and its chip is to be set aside,
    // never burnt; another programmer's unfinished burn is left alone.
    void a_burn_a_dead_run_left_unfinished_is_closed_and_its_chip_set_aside()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("line.sqlite");
        const QString ours = leave_unfinished_burn(record, QStringLiteral("line1-A"), QStringLiteral("005"));
        const QString another_programmer =
            leave_unfinished_burn(record, QStringLiteral("line1-A"), QStringLiteral("006"));
        const QString another_station = leave_unfinished_burn(record, QStringLiteral("line1-B"), QStringLiteral("005"));
        QVERIFY(!ours.isEmpty() && !another_programmer.isEmpty() && !another_station.isEmpty());

        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        programmer.set_burn_ticks(3, 20ms);
        ProductionRun run({"-P", port_of(programmer), "--kind", "kirn", "--station", "line1-A", "--record", record,
                           write_keys(dir, "7\n")});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("earlier_burn_interrupted"), 5000);
        const QString told = run.events("earlier_burn_interrupted").first().value("message").toString();
        QVERIFY2(told.contains(ours) && told.contains("may well be burnt") && told.contains("set it aside"),
                 qPrintable(told));
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("awaiting_removal"), 5000);
        const QString asked = run.events("awaiting_removal").first().value("message").toString();
        QVERIFY2(asked.contains("set it aside") && !asked.contains("put it back"), qPrintable(asked));
        const int requests = count_of(programmer.received_bytes(), codes::identify);
        QTRY_VERIFY_WITH_TIMEOUT(count_of(programmer.received_bytes(), codes::identify) > requests + 5, 5000);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 0);
        QCOMPARE(run.stop(), 0);

        QCOMPARE(result_of(record, ours), std::optional<RecordResult>(RecordResult::interrupted));
        QCOMPARE(result_of(record, another_programmer), std::optional<RecordResult>(RecordResult::started));
        QCOMPARE(result_of(record, another_station), std::optional<RecordResult>(RecordResult::started));
    }

    // A plain burn on such a programmer sends nothing and says why; the next
    // one, the row closed, burns.
    void a_plain_burn_sends_nothing_after_a_burn_that_never_ended()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("bench.sqlite");
        const QString uid = leave_unfinished_burn(record, QStringLiteral("bench-3"), QStringLiteral("005"));
        QVERIFY(!uid.isEmpty());
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        const QString keys = write_keys(dir, "7\n");
        const QStringList burn{
            "-P", port_of(programmer), "--station", "bench-3", "--record", record, "burn", "--kind", "kirn", keys};

        const CliRun refused = run_tool(burn);
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.out.contains("earlier_burn_unfinished") || refused.err.contains("never ended"),
                 qPrintable(refused.out + refused.err));
        QVERIFY2((refused.out + refused.err).contains(uid), qPrintable(refused.out + refused.err));
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 0);
        QCOMPARE(result_of(record, uid), std::optional<RecordResult>(RecordResult::interrupted));

        const CliRun burnt = run_tool(burn);
        QCOMPARE(burnt.status, 0);
        QCOMPARE(count_of(programmer.received_bytes(), codes::kirn_burn), 1);
    }
};

QTEST_GUILESS_MAIN(TestProductionRecord)
#include "test_production_record.moc"
