// SPDX-License-Identifier: GPL-3.0-or-later
// The production mode's own speed, measured as a line meets it: vostrel-cli
// burn --auto against virtual programmers (vostrel-sim processes) whose chips
// an operator's hands put in and take out through each one's console, at
// random delays after the display says the lane is ready for the next.
// Prints, for 1 lane and for many lanes at once, each figure against its goal:
//   insertion -> the burn's first byte on the wire, 99th percentile   <= 0.5 s
//   the program's own time per chip (its CPU time: the wire and the
//   mandated waits are no CPU time)                                   <= 20 ms
//   the same figures with many lanes, against one lane                <= 1.05x
//   idle CPU per lane waiting for a chip                              <= 0.05 %
//   resident memory                                                   <= 40 MB + 1 MB per lane
//
//   bench_production [--lanes N] [--chips C] [--idle-seconds S]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <csignal>
#include <functional>

#include <unistd.h>

namespace {

struct Sim {
    std::unique_ptr<QProcess> process;
    QString port;
    QString events;
    int chips_done = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// The CPU time of a process's threads, in seconds: the scheduler's own count
// in nanoseconds (utime and stime come in 10 ms ticks, too coarse for an idle lane).
double cpu_seconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

double rss_mb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Waits, handling events, until `done` holds or `ms` pass.
bool wait_for(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Figures {
    double p99_insertion_ms = 0;
    double cpu_ms_per_chip = 0;
    double idle_cpu_percent_per_lane = 0;
    double rss_mb = 0;
    int chips = 0;
};

Figures measure(int lanes, int chips_per_lane, int idle_seconds, const QTemporaryDir& dir)
{
    Figures figures;
    std::vector<Sim> sims(static_cast<std::size_t>(lanes));
    QStringList arguments;
    for (int i = 0; i < lanes; ++i) {
        Sim& sim = sims[std::size_t(i)];
        sim.events = dir.filePath(QStringLiteral("sim%1-%2.json").arg(lanes).arg(i));
        sim.process = std::make_unique<QProcess>();
        sim.process->start(QStringLiteral(VOSTREL_SIM_PATH),
                           {QStringLiteral("--chip"), QStringLiteral("none"), QStringLiteral("--quiet"),
                            QStringLiteral("--ticks"), QStringLiteral("4"), QStringLiteral("--tick-ms"),
                            QStringLiteral("50"), QStringLiteral("--events"), sim.events});
        sim.process->waitForReadyRead(5000);
        sim.port = QString::fromUtf8(sim.process->readLine()).section(QLatin1Char(' '), 0, 0).trimmed();
        arguments << QStringLiteral("-P") << sim.port;
    }
    QFile keys(dir.filePath(QStringLiteral("keys.txt")));
    keys.open(QIODevice::WriteOnly);
    keys.write("5\n17\n63\n");
    keys.close();
    QProcess cli;
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    cli.start(QStringLiteral(VOSTREL_CLI_PATH),
              arguments + QStringList{QStringLiteral("burn"), QStringLiteral("--auto"), QStringLiteral("--yes"),
                                      QStringLiteral("--no-record"), QStringLiteral("--kind"), QStringLiteral("kirn"),
                                      QStringLiteral("--json"), keys.fileName()});
    cli.waitForStarted();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> operator_ms(100, 600);
    int ready = 0;
    int results = 0;
    bool working = false;
    const auto console = [&](const QString& port, const char* command) {
        for (Sim& sim : sims)
            if (sim.port == port)
                sim.process->write(QByteArray(command) + '\n');
    };
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, [&] {
        while (cli.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(cli.readLine()).object();
            const QString event = o.value(QStringLiteral("event")).toString();
            const QString port = o.value(QStringLiteral("port")).toString();
            if (event == QLatin1String("ready"))
                ++ready;
            if (!working)
                continue;
            if (event == QLatin1String("result")) {
                ++results;
                QTimer::singleShot(operator_ms(random), [&, port] { console(port, "chip none"); });
            } else if (event == QLatin1String("chip_removed")) {
                for (Sim& sim : sims)
                    if (sim.port == port && ++sim.chips_done < chips_per_lane)
                        QTimer::singleShot(operator_ms(random), [&, port] { console(port, "chip kirn"); });
            }
        }
    });
    wait_for([&] { return ready >= lanes; }, 30000);
    // Idle: every lane waits for a chip.
    const double idle_before = cpu_seconds(cli.processId());
    QElapsedTimer idle;
    idle.start();
    wait_for([] { return false; }, idle_seconds * 1000);
    figures.idle_cpu_percent_per_lane =
        (cpu_seconds(cli.processId()) - idle_before) / (idle.elapsed() / 1000.0) * 100.0 / lanes;
    // Work: chips in and out until each lane has burnt its share.
    working = true;
    const double work_before = cpu_seconds(cli.processId());
    for (Sim& sim : sims)
        sim.process->write("chip kirn\n");
    wait_for([&] { return results >= lanes * chips_per_lane; }, 600000);
    figures.chips = results;
    figures.cpu_ms_per_chip = (cpu_seconds(cli.processId()) - work_before) * 1000.0 / std::max(1, results);
    figures.rss_mb = rss_mb(cli.processId());
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    cli.waitForFinished(30000);
    // Insertion -> first byte, from each programmer's own events.
    std::vector<double> latencies;
    for (Sim& sim : sims) {
        sim.process->write("quit\n");
        sim.process->waitForFinished(5000);
        QFile events(sim.events);
        events.open(QIODevice::ReadOnly);
        double inserted = -1;
        for (const QByteArray& line : events.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString kind = o.value(QStringLiteral("kind")).toString();
            if (kind == QLatin1String("chip_set") &&
                o.value(QStringLiteral("chip")).toString() == QLatin1String("kirn"))
                inserted = o.value(QStringLiteral("t")).toDouble();
            if (kind == QLatin1String("burn_request") && inserted >= 0) {
                latencies.push_back((o.value(QStringLiteral("t")).toDouble() - inserted) * 1000.0);
                inserted = -1;
            }
        }
    }
    figures.p99_insertion_ms = percentile(latencies, 0.99);
    return figures;
}

void print(const char* name, const Figures& f, int lanes)
{
    std::printf("%-9s chips %4d  insertion->first byte p99 %6.1f ms (goal 500)  own time per chip %5.2f ms (goal 20)"
                "  idle CPU per lane %.4f %% (goal 0.05)  RSS %.1f MB (goal %d)\n",
                name, f.chips, f.p99_insertion_ms, f.cpu_ms_per_chip, f.idle_cpu_percent_per_lane, f.rss_mb,
                40 + lanes);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const char* name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int lanes = value("--lanes", 24);
    const int chips = value("--chips", 8);
    const int idle_seconds = value("--idle-seconds", 10);
    QTemporaryDir dir;
    // One lane burns as many chips as the many lanes do each, three times over,
    // so that its 99th percentile rests on as many samples as it can.
    const Figures one = measure(1, 3 * chips, idle_seconds, dir);
    print("1 lane", one, 1);
    const Figures many = measure(lanes, chips, idle_seconds, dir);
    print(qPrintable(QStringLiteral("%1 lanes").arg(lanes)), many, lanes);
    std::printf("%d lanes against 1: insertion->first byte %.2fx, own time per chip %.2fx (goal 1.05)\n", lanes,
                many.p99_insertion_ms / std::max(1e-9, one.p99_insertion_ms),
                many.cpu_ms_per_chip / std::max(1e-9, one.cpu_ms_per_chip));
    return 0;
}
