// SPDX-License-Identifier: GPL-3.0-or-later
// How well vostrel-cli burns several programmers at once: the real executable,
// with its shipped timings, burns 1, 2, 4 and 8 virtual programmers in one run
// each, and the wall time of each run is set against the single one. The goal:
// 8 at once take no more than 1.25 times one.
//
//   bench_cli_parallel_burn [path/to/vostrel-cli] [repeats]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "link/tool_run.h"
#include "virtual_programmer.h"

namespace {

constexpr int run_bound_ms = 60000;
const std::vector<std::uint8_t> keys{5, 17, 63, 0, 42, 5};

// One burn of `count` programmers in one run; the wall time in seconds, or a
// negative value when the run or any burn failed.
double timed_burn(const QString& cli, const QString& key_file, int count)
{
    std::vector<std::unique_ptr<sim::VirtualProgrammer>> programmers;
    QStringList arguments;
    for (int i = 0; i < count; ++i) {
        programmers.push_back(std::make_unique<sim::VirtualProgrammer>());
        programmers.back()->set_chip(sim::ChipKind::kirn);
        arguments << QStringLiteral("-P") << QString::fromStdString(programmers.back()->port_path());
    }
    arguments << QStringLiteral("burn") << QStringLiteral("--kind") << QStringLiteral("kirn") << key_file;

    QElapsedTimer wall;
    wall.start();
    const ToolResult run = run_external_tool(cli, arguments, run_bound_ms);
    const double seconds = wall.nsecsElapsed() / 1e9;
    if (!run.normal_exit || run.exit_code != 0) {
        std::fprintf(stderr, "%d programmers: %s (exit %d)\n%s", count, qPrintable(run.failure), run.exit_code,
                     run.standard_error.constData());
        return -1;
    }
    for (const auto& p : programmers) {
        if (p->last_burnt_keys() != keys) {
            std::fprintf(stderr, "%d programmers: %s did not get the keys\n", count, p->port_path().c_str());
            return -1;
        }
    }
    return seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString cli = args.size() > 1 && !args.at(1).isEmpty() ? args.at(1) : QStringLiteral(VOSTREL_CLI_PATH);
    const int repeats = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 1;

    QTemporaryDir dir;
    const QString key_file = dir.filePath(QStringLiteral("keys.txt"));
    QFile file(key_file);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write the key file %s: %s\n", qPrintable(key_file),
                     qPrintable(file.errorString()));
        return 1;
    }
    for (std::uint8_t key : keys)
        file.write(QByteArray::number(key) + '\n');
    file.close();

    std::printf("vostrel-cli burn, shipped timings, KIRN chips, %zu keys, best of %d\n", keys.size(), repeats);
    std::printf("%-12s %-10s %s\n", "programmers", "wall", "vs one");
    double one = 0;
    double ratio_eight = 0;
    for (int count : {1, 2, 4, 8}) {
        double best = -1;
        for (int r = 0; r < repeats; ++r) {
            const double seconds = timed_burn(cli, key_file, count);
            if (seconds < 0)
                return 1;
            best = best < 0 ? seconds : std::min(best, seconds);
        }
        if (count == 1)
            one = best;
        const double ratio = best / one;
        if (count == 8)
            ratio_eight = ratio;
        std::printf("%-12d %6.3f s   %.3f\n", count, best, ratio);
        std::fflush(stdout);
    }
    const bool met = ratio_eight <= 1.25;
    std::printf("goal: 8 at once within 1.25 x one: %s (%.3f)\n", met ? "met" : "missed", ratio_eight);
    return met ? 0 : 2;
}
