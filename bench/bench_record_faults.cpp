// SPDX-License-Identifier: GPL-3.0-or-later
// The production record under a series of SIGKILLs: vostrel-cli's production
// mode runs against several virtual programmers whose chips go in and out at
// random, and is killed at random moments, again and again, on one record.
// Afterwards every burn that began on the wire is looked for among the rows.
// Prints the counts: burns begun and completed on the wire, rows passed,
// failed and left "started", rows missing (must be 0) and duplicated (must be 0).
//
//   bench_record_faults [--kills N] [--ports P] [--backend sqlite|postgresql]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../tests/record/postgres_cluster.h"
#include "record/record.h"
#include "virtual_programmer.h"

namespace {

// What one programmer saw cross its wire.
struct WireCounts {
    std::mutex mutex;
    int burns_begun = 0;     // "l" received: the burn's first byte
    int burns_completed = 0; // "u" sent: the completion byte
};

int option(const QStringList& args, const QString& name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int kills = option(args, QStringLiteral("--kills"), 30);
    const int port_count = option(args, QStringLiteral("--ports"), 4);
    const int at = args.indexOf(QStringLiteral("--backend"));
    const QString backend = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QStringLiteral("sqlite");

    QTemporaryDir dir;
    std::unique_ptr<PostgresCluster> cluster;
    QString target = dir.filePath(QStringLiteral("line.sqlite"));
    if (backend == QLatin1String("postgresql")) {
        cluster = std::make_unique<PostgresCluster>();
        QString error;
        if (!cluster->create(error) || !cluster->create_database(QStringLiteral("vostrel"))) {
            std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(error));
            return 1;
        }
        target = cluster->url(QStringLiteral("vostrel"), false);
        qputenv("PGPASSWORD", PostgresCluster::password().toUtf8());
    }
    QFile keys(dir.filePath(QStringLiteral("keys.txt")));
    if (!keys.open(QIODevice::WriteOnly) || keys.write("5\n17\n63\n") != 8)
        return 1;
    keys.close();

    std::vector<std::unique_ptr<sim::VirtualProgrammer>> programmers;
    std::vector<std::unique_ptr<WireCounts>> counts;
    QStringList ports;
    for (int i = 0; i < port_count; ++i) {
        auto programmer = std::make_unique<sim::VirtualProgrammer>();
        programmer->set_chip(sim::ChipKind::none);
        programmer->set_burn_ticks(8, std::chrono::milliseconds(100));
        auto count = std::make_unique<WireCounts>();
        WireCounts* c = count.get();
        programmer->set_wire_observer([c](const sim::WireEvent& e) {
            std::lock_guard<std::mutex> lock(c->mutex);
            if (e.direction == sim::WireDirection::host_to_sim && e.meaning.kind == sim::ByteKind::burn_request)
                ++c->burns_begun;
            if (e.direction == sim::WireDirection::sim_to_host && e.meaning.kind == sim::ByteKind::burn_done)
                ++c->burns_completed;
        });
        ports << QStringLiteral("-P") << QString::fromStdString(programmer->port_path());
        programmers.push_back(std::move(programmer));
        counts.push_back(std::move(count));
    }

    // An operator's hands on every programmer: a chip in for a while, then out.
    std::atomic<bool> working{true};
    std::vector<std::thread> hands;
    for (int i = 0; i < port_count; ++i)
        hands.emplace_back([&, i] {
            std::mt19937 random(std::random_device{}());
            std::uniform_int_distribution<int> in_ms(500, 4000), out_ms(200, 1500);
            while (working) {
                programmers[std::size_t(i)]->set_chip(sim::ChipKind::kirn);
                std::this_thread::sleep_for(std::chrono::milliseconds(in_ms(random)));
                programmers[std::size_t(i)]->set_chip(sim::ChipKind::none);
                std::this_thread::sleep_for(std::chrono::milliseconds(out_ms(random)));
            }
        });

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> run_ms(1000, 12000);
    for (int kill = 0; kill < kills; ++kill) {
        QProcess cli;
        cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cli.setStandardOutputFile(QProcess::nullDevice());
        cli.start(QStringLiteral(VOSTREL_CLI_PATH),
                  ports + QStringList{QStringLiteral("--record"), target, QStringLiteral("burn"),
                                      QStringLiteral("--auto"), QStringLiteral("--yes"), QStringLiteral("--kind"),
                                      QStringLiteral("kirn"), keys.fileName()});
        cli.waitForStarted();
        QThread::msleep(static_cast<unsigned long>(run_ms(random)));
        ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
        cli.waitForFinished();
        std::fprintf(stderr, "kill %d of %d\n", kill + 1, kills);
    }
    working = false;
    for (std::thread& h : hands)
        h.join();
    // Burns the last kill left running end on the wire, unfollowed.
    QThread::msleep(1500);

    RecordSettings settings;
    QString error;
    const std::unique_ptr<Record> record = Record::open(target, settings, error);
    if (!record) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QList<StoredRow> rows = record->rows();
    int passed = 0, failed = 0, started = 0, missing = 0, duplicated = 0, begun = 0, completed = 0;
    QSet<QString> uids;
    for (const StoredRow& r : rows) {
        passed += r.row.result == RecordResult::passed;
        failed += r.row.result == RecordResult::failed;
        started += r.row.result == RecordResult::started;
        if (!r.row_uid.isEmpty() && uids.contains(r.row_uid))
            ++duplicated;
        uids.insert(r.row_uid);
    }
    for (int i = 0; i < port_count; ++i) {
        const QString port = ports.at(2 * i + 1);
        int burn_rows = 0;
        int port_passed = 0;
        for (const StoredRow& r : rows)
            if (r.row.port == port && r.row.reason != QLatin1String("wrong_chip_kind")) {
                ++burn_rows;
                port_passed += r.row.result == RecordResult::passed;
            }
        std::lock_guard<std::mutex> lock(counts[std::size_t(i)]->mutex);
        begun += counts[std::size_t(i)]->burns_begun;
        completed += counts[std::size_t(i)]->burns_completed;
        // Every burn that began on the wire has a row of its own; a row begun
        // just before a kill, with no byte after it, is one more.
        missing += qMax(0, counts[std::size_t(i)]->burns_begun - burn_rows);
        // A chip passes once: more passed rows than completions would be a row written twice.
        duplicated += qMax(0, port_passed - counts[std::size_t(i)]->burns_completed);
    }
    std::printf("backend %s, %d kills, %d programmers\n", qPrintable(backend), kills, port_count);
    std::printf("burns begun on the wire      %6d\n", begun);
    std::printf("completion bytes on the wire %6d\n", completed);
    std::printf("rows passed                  %6d\n", passed);
    std::printf("rows failed                  %6d\n", failed);
    std::printf("rows started                 %6d\n", started);
    std::printf("rows missing                 %6d  (must be 0)\n", missing);
    std::printf("rows duplicated              %6d  (must be 0)\n", duplicated);
    return missing == 0 && duplicated == 0 ? 0 : 1;
}
