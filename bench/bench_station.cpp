// SPDX-License-Identifier: GPL-3.0-or-later
// The station window's own speed, as a line meets it: the real
// vostrel-station on an X server of the benchmark's own (Xvfb), against
// virtual programmers (vostrel-sim processes) whose chips an operator's
// hands put in and take out through each one's console, at random delays
// after the tile says the lane is ready for the next. Prints each figure
// against its goal:
//   insertion -> the burn's first byte on the wire, 99th percentile   <= 0.5 s
//   a burn's tick on the wire -> its tile repainted, 99th percentile,
//   with every lane's tile on the screen                              <= 16 ms
//   idle CPU with every lane waiting for a chip, in all               <= 1 % of a core
//   resident memory with every lane (its peak over the run)           <= 60 MB
//   start -> the tiles shown (arming skipped, --yes: its first frame),
//   median, against the bench window's start -> its first frame      <= 1.2x
//
//   bench_station [--lanes N] [--chips C] [--idle-seconds S] [--starts K]
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include <csignal>

#include "process_probe.h"
#include "production/production_lane.h"
#include "xvfb_display.h"

namespace {

// The key file burnt: ten keys, so that each tick moves the bar by a tenth.
constexpr int key_count = 10;

double monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// A file another process appends JSON lines to, read as it grows.
class JsonLines {
public:
    explicit JsonLines(const QString& path) : file_(path) {}
    // The whole lines written since the last call.
    QList<QJsonObject> fresh()
    {
        QList<QJsonObject> lines;
        if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly))
            return lines;
        pending_ += file_.readAll();
        int end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines << QJsonDocument::fromJson(pending_.left(end)).object();
            pending_.remove(0, end + 1);
        }
        return lines;
    }

private:
    QFile file_;
    QByteArray pending_;
};

struct Sim {
    std::unique_ptr<QProcess> process;
    QString port;
    QString events;
    int chips_done = 0;
};

std::vector<Sim> start_sims(int count, const QTemporaryDir& dir)
{
    std::vector<Sim> sims(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Sim& sim = sims[std::size_t(i)];
        sim.events = dir.filePath(QStringLiteral("sim%1.json").arg(i));
        sim.process = std::make_unique<QProcess>();
        // Eight ticks 40 ms apart: each moves a ten-key burn's bar by a tenth.
        sim.process->start(QStringLiteral(VOSTREL_SIM_PATH),
                           {QStringLiteral("--chip"), QStringLiteral("none"), QStringLiteral("--quiet"),
                            QStringLiteral("--serial"), QString::number(i + 1), QStringLiteral("--ticks"),
                            QStringLiteral("8"), QStringLiteral("--tick-ms"), QStringLiteral("40"),
                            QStringLiteral("--events"), sim.events});
        sim.process->waitForReadyRead(5000);
        sim.port = QString::fromUtf8(sim.process->readLine()).section(QLatin1Char(' '), 0, 0).trimmed();
    }
    return sims;
}

QStringList station_arguments(const std::vector<Sim>& sims, const QString& keys)
{
    QStringList arguments;
    for (const Sim& sim : sims)
        arguments << QStringLiteral("-P") << sim.port;
    return arguments + QStringList{QStringLiteral("--yes"),  QStringLiteral("--quiet"), QStringLiteral("--no-record"),
                                   QStringLiteral("--kind"), QStringLiteral("kirn"),    keys};
}

// Seconds from the process's start to the first trace line of `kind`; -1
// when none came, or when no line of `before` (if given) came first.
double start_to(const QString& program, const QStringList& arguments, const QString& working_folder,
                const QString& trace_path, const char* kind, const char* before)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOSTREL_UI_TRACE"), trace_path);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(working_folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    JsonLines trace(trace_path);
    const double started = monotonic_now();
    process.start(program, arguments);
    double shown = -1;
    bool before_seen = before == nullptr;
    bench::wait_for(
        [&] {
            for (const QJsonObject& line : trace.fresh()) {
                const QString seen = line.value(QStringLiteral("kind")).toString();
                if (before && seen == QLatin1String(before))
                    before_seen = true;
                if (seen == QLatin1String(kind) && shown < 0)
                    shown = line.value(QStringLiteral("t")).toDouble();
            }
            return shown >= 0;
        },
        30000);
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!before_seen)
        std::fprintf(stderr, "bench_station: %s showed its first frame before its %s\n", qPrintable(program), before);
    return shown < 0 || !before_seen ? -1 : shown - started;
}

struct LineFigures {
    double p99_insertion_ms = 0;
    double p99_repaint_ms = 0;
    double p50_repaint_ms = 0;
    double worst_repaint_ms = 0;
    double idle_cpu_percent = 0;
    double rss_mb = 0;
    double peak_rss_mb = 0;
    int chips = 0;
    int ticks = 0;
};

LineFigures run_line(std::vector<Sim>& sims, const QString& keys, int chips_per_lane, int idle_seconds,
                     const QTemporaryDir& dir)
{
    LineFigures figures;
    const int lanes = static_cast<int>(sims.size());
    const QString trace_path = dir.filePath(QStringLiteral("line.trace"));
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOSTREL_UI_TRACE"), trace_path);
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(QStringLiteral(VOSTREL_STATION_PATH), station_arguments(sims, keys));
    station.waitForStarted();
    QHash<QString, Sim*> by_port;
    for (Sim& sim : sims)
        by_port.insert(sim.port, &sim);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> operator_ms(100, 600);
    JsonLines trace(trace_path);
    int ready = 0;
    int results = 0;
    bool working = false;
    const auto console = [](Sim* sim, const char* command) { sim->process->write(QByteArray(command) + '\n'); };
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&] {
        for (const QJsonObject& line : trace.fresh()) {
            if (line.value(QStringLiteral("kind")).toString() != QLatin1String("lane"))
                continue;
            const QString text = line.value(QStringLiteral("text")).toString();
            const auto kind = static_cast<LaneEvent::Kind>(text.section(QLatin1Char(' '), 0, 0).toInt());
            Sim* sim = by_port.value(text.section(QLatin1Char(' '), 1));
            if (!sim)
                continue;
            if (kind == LaneEvent::Kind::ready)
                ++ready;
            if (!working)
                continue;
            if (kind == LaneEvent::Kind::result) {
                ++results;
                QTimer::singleShot(operator_ms(random), [&, sim] { console(sim, "chip none"); });
            } else if (kind == LaneEvent::Kind::removed && ++sim->chips_done < chips_per_lane) {
                QTimer::singleShot(operator_ms(random), [&, sim] { console(sim, "chip kirn"); });
            }
        }
    });
    reading.start(10);
    bench::wait_for([&] { return ready >= lanes; }, 60000);
    // Idle: every lane waits for a chip, every tile is on the screen.
    const double idle_before = bench::cpu_seconds(station.processId());
    const double idle_from = monotonic_now();
    bench::wait_for([] { return false; }, idle_seconds * 1000);
    figures.idle_cpu_percent =
        (bench::cpu_seconds(station.processId()) - idle_before) / (monotonic_now() - idle_from) * 100.0;
    // Work: chips in and out until each lane has burnt its share.
    working = true;
    for (Sim& sim : sims)
        console(&sim, "chip kirn");
    bench::wait_for([&] { return results >= lanes * chips_per_lane; }, 600000);
    bench::wait_for([] { return false; }, 500);
    figures.chips = results;
    figures.rss_mb = bench::status_mb(station.processId(), "VmRSS");
    figures.peak_rss_mb = bench::status_mb(station.processId(), "VmHWM");
    reading.stop();
    station.terminate();
    if (!station.waitForFinished(10000))
        station.kill();

    // Each tile's repaints: when, and the burn's percent then.
    struct Paint {
        double t;
        int percent;
    };
    QHash<QString, std::vector<Paint>> paints;
    {
        QFile file(trace_path);
        file.open(QIODevice::ReadOnly);
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(raw).object();
            if (line.value(QStringLiteral("kind")).toString() != QLatin1String("tile"))
                continue;
            const QString text = line.value(QStringLiteral("text")).toString();
            paints[text.section(QLatin1Char(' '), 1)].push_back(
                Paint{line.value(QStringLiteral("t")).toDouble(), text.section(QLatin1Char(' '), 0, 0).toInt()});
        }
    }
    std::vector<double> insertions;
    std::vector<double> repaints;
    for (Sim& sim : sims) {
        sim.process->write("quit\n");
        sim.process->waitForFinished(5000);
        QFile events(sim.events);
        events.open(QIODevice::ReadOnly);
        double inserted = -1;
        int tick_of_burn = 0;
        const std::vector<Paint>& tile = paints.value(sim.port);
        for (const QByteArray& raw : events.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(raw).object();
            const QString kind = o.value(QStringLiteral("kind")).toString();
            const double t = o.value(QStringLiteral("t")).toDouble();
            if (kind == QLatin1String("chip_set") &&
                o.value(QStringLiteral("chip")).toString() == QLatin1String("kirn"))
                inserted = t;
            if (kind == QLatin1String("burn_request") && inserted >= 0) {
                insertions.push_back((t - inserted) * 1000.0);
                inserted = -1;
            }
            if (kind == QLatin1String("burn_request"))
                tick_of_burn = 0;
            if (kind != QLatin1String("burn_tick"))
                continue;
            // A KIRN tick's bar shows the share before its own: the k-th
            // tick of a burn of ten keys shows 10 (k - 1) %. Its repaint is
            // the first one after it that shows at least that.
            const int expected = 100 * tick_of_burn / key_count;
            ++tick_of_burn;
            for (const Paint& p : tile) {
                if (p.t >= t && p.percent >= expected) {
                    repaints.push_back((p.t - t) * 1000.0);
                    break;
                }
            }
            ++figures.ticks;
        }
    }
    figures.p99_insertion_ms = bench::percentile(insertions, 0.99);
    figures.p99_repaint_ms = bench::percentile(repaints, 0.99);
    figures.p50_repaint_ms = bench::percentile(repaints, 0.5);
    figures.worst_repaint_ms = bench::percentile(repaints, 1.0);
    return figures;
}

// The machine's load: figures of a loaded machine are the scheduler's as much as the program's.
QString load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2) +
           QStringLiteral(" on %1 cores").arg(QThread::idealThreadCount());
}

double median(std::vector<double> values)
{
    return bench::percentile(std::move(values), 0.5);
}

} // namespace

int main(int argc, char* argv[])
{
    // The X server first: the programs started here open their windows on it.
    const XvfbDisplay display;
    if (!display.ready()) {
        std::fprintf(stderr, "bench_station: %s\n", display.failure().c_str());
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto value = [&](const char* name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int lanes = value("--lanes", 24);
    const int chips = value("--chips", 6);
    const int idle_seconds = value("--idle-seconds", 10);
    const int starts = value("--starts", 5);
    QTemporaryDir dir;
    QFile keys(dir.filePath(QStringLiteral("keys.txt")));
    keys.open(QIODevice::WriteOnly);
    keys.write("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    keys.close();
    std::vector<Sim> sims = start_sims(lanes, dir);
    std::printf("vostrel-station on Xvfb %s, %d lanes (virtual programmers), %d chips each; load %s\n",
                display.name().c_str(), lanes, chips, qPrintable(load_average()));

    // Start-up, in turns, so that neither program has the machine's warm caches alone.
    std::vector<double> station_starts;
    std::vector<double> window_starts;
    const QString window_folder = QFileInfo(QStringLiteral(VOSTREL_PATH)).absolutePath();
    for (int i = 0; i < starts; ++i) {
        window_starts.push_back(start_to(QStringLiteral(VOSTREL_PATH), {}, window_folder,
                                         dir.filePath(QStringLiteral("window%1.trace").arg(i)), "shown", nullptr));
        // With --yes and no record the line starts as the window is built:
        // its first frame is the tiles (start_to() checks that they were painted by then).
        station_starts.push_back(start_to(QStringLiteral(VOSTREL_STATION_PATH),
                                          station_arguments(sims, keys.fileName()), window_folder,
                                          dir.filePath(QStringLiteral("station%1.trace").arg(i)), "shown", "tiles"));
    }
    const LineFigures f = run_line(sims, keys.fileName(), chips, idle_seconds, dir);

    const double station_start = median(station_starts) * 1000.0;
    const double window_start = median(window_starts) * 1000.0;
    std::printf("  insertion -> first burn byte, p99   %7.1f ms     goal 500   (%d chips)\n", f.p99_insertion_ms,
                f.chips);
    std::printf("  burn tick -> tile repainted, p99    %7.1f ms     goal 16    (%d ticks, %d tiles; median %.1f ms, "
                "worst %.1f ms)\n",
                f.p99_repaint_ms, f.ticks, lanes, f.p50_repaint_ms, f.worst_repaint_ms);
    std::printf("  idle CPU, %2d lanes waiting          %7.2f %%      goal 1 (of a core, in all)\n", lanes,
                f.idle_cpu_percent);
    std::printf("  resident memory, %2d lanes           %7.1f MB     goal 60    (peak %.1f MB)\n", lanes, f.rss_mb,
                f.peak_rss_mb);
    std::printf("  start -> tiles shown, median        %7.1f ms     against the bench window's start -> shown "
                "%.1f ms: %.2fx, goal 1.2 (%d starts each)\n",
                station_start, window_start, station_start / std::max(1e-9, window_start), starts);
    std::printf("  load at the end %s\n", qPrintable(load_average()));
    return 0;
}
