// SPDX-License-Identifier: GPL-3.0-or-later
//
// Reads what a bench/run.sh run leaves (the virtual programmer's events, the
// window's UI trace, bench_clock's stamps and samples) so that the script
// parses nothing itself:
//   bench_figures wait BOUND FILE KIND [--after T] [--text empty|nonempty]
//                 [--burn-completed olva|kirn] [--dir host_to_sim|sim_to_host]
//                 [--print FIELD]
//       waits up to BOUND s for an event of KIND in FILE, later than
//       monotonic time T, and prints its time (or its FIELD)
//   bench_figures pause-end EVENTS olva|kirn BEFORE
//       waits until BEFORE s before the monitor's pause after the last
//       presence answer of that chip in the programmer's EVENTS ends, so that
//       a burn started then sends its ticks while the monitor reads
//   bench_figures settle SINCE MARGIN
//       sleeps until a settle wait of the port begun at monotonic time SINCE
//       is over, and MARGIN s more
//   bench_figures table DIR
//       prints the figures of the runs in DIR, one row each: min, median and
//       max over the runs, and the figure against its limit
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include "event_log.h"
#include "figures.h"
#include "program_facts.h"

using program_facts::Chip;

namespace {

// A wait wakes when its file is written to; it looks again after this long
// even without a word from inotify.
constexpr std::chrono::milliseconds longest_sleep{1000};

// Exit code 2 marks bad arguments, apart from 1, which the modes return when what they wait for
// never comes, so the script can tell a wrong call from a missing event.
int usage()
{
    std::fputs("usage: bench_figures wait BOUND FILE KIND [--after T] [--text empty|nonempty]\n"
               "                      [--burn-completed olva|kirn] [--dir DIRECTION] [--print FIELD]\n"
               "       bench_figures pause-end EVENTS olva|kirn BEFORE\n"
               "       bench_figures settle SINCE MARGIN\n"
               "       bench_figures table DIR\n",
               stderr);
    return 2;
}

// Seconds on CLOCK_MONOTONIC, the clock bench_clock stamps with, so --after T, SINCE and event
// times can all be compared with it.
double monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Only the lower-case words "olva" and "kirn" are accepted; anything else is empty, and the
// callers then fall back to usage().
std::optional<Chip> chip_named(const QString& name)
{
    if (name == QLatin1String("olva"))
        return Chip::olva;
    if (name == QLatin1String("kirn"))
        return Chip::kirn;
    return std::nullopt;
}

// The arguments after "wait" are BOUND FILE KIND and then option pairs. Each filter option wraps
// the filter built so far, so every given filter must hold at once. The first event that passes is
// printed: its time with six decimals, or the named field as a string. The process then exits 0.
int wait_for_event(const QStringList& args)
{
    if (args.size() < 3)
        return usage();
    const std::optional<double> bound = number(args[0]);
    const QString file = args[1];
    const QString kind = args[2];
    // Monotonic stamps are positive, so -1 lets every event through until --after sets a time, and
    // e.t <= after then skips events at T itself.
    double after = -1;
    std::function<bool(const Event&)> match = [](const Event&) { return true; };
    QString print;
    for (int i = 3; i < args.size(); i += 2) {
        // An option with no value after it is a usage error.
        if (i + 1 >= args.size())
            return usage();
        const QString& option = args[i];
        const QString& value = args[i + 1];
        // The old filter is copied before match is replaced, so the new lambda calls that copy and
        // never itself.
        const auto previous = match;
        if (option == QLatin1String("--after")) {
            const auto t = number(value);
            if (!t)
                return usage();
            after = *t;
        } else if (option == QLatin1String("--text") && value == QLatin1String("empty")) {
            match = [previous](const Event& e) { return previous(e) && e.text("text").isEmpty(); };
        } else if (option == QLatin1String("--text") && value == QLatin1String("nonempty")) {
            match = [previous](const Event& e) { return previous(e) && !e.text("text").isEmpty(); };
        } else if (option == QLatin1String("--burn-completed") && chip_named(value)) {
            const QString line = program_facts::burn_completed_line(*chip_named(value));
            match = [previous, line](const Event& e) { return previous(e) && e.text("text") == line; };
        } else if (option == QLatin1String("--dir")) {
            match = [previous, value](const Event& e) { return previous(e) && e.text("dir") == value; };
        } else if (option == QLatin1String("--print")) {
            print = value;
        } else {
            return usage();
        }
    }
    // BOUND is checked only after the options are read, so a bad option and a bad bound both end
    // in usage().
    if (!bound)
        return usage();
    FileChanges changes(file);
    EventFollower follower(file);
    const double deadline = monotonic_now() + *bound;
    for (;;) {
        for (const Event& e : follower.next()) {
            if (e.kind != kind || e.t <= after || !match(e))
                continue;
            if (print.isEmpty())
                std::printf("%.6f\n", e.t);
            else
                std::printf("%s\n", qPrintable(e.fields.value(print).toVariant().toString()));
            return 0;
        }
        // The deadline is checked only after the events read so far, so an event already in the
        // file is still found with a zero bound.
        const double left = deadline - monotonic_now();
        if (left <= 0) {
            std::fprintf(stderr, "bench_figures: no %s in %s within %s s\n", qPrintable(kind), qPrintable(file),
                         qPrintable(args[0]));
            return 1;
        }
        // The sleep is capped at longest_sleep and at the time left. The +1 ms stops the
        // truncation from asking for a zero wait: with 0.4 ms left, int64(0.4) + 1 gives 1 ms.
        changes.wait(std::min(longest_sleep, std::chrono::milliseconds(std::int64_t(left * 1000) + 1)));
    }
}

// Keeps every event seen, because the follower hands out only new ones, and takes the latest
// presence answer of the chip. It gives up after five monitor pauses.
int wait_for_pause_end(const QStringList& args)
{
    if (args.size() != 3)
        return usage();
    const std::optional<Chip> chip = chip_named(args[1]);
    const std::optional<double> before = number(args[2]);
    if (!chip || !before)
        return usage();
    const double pause = program_facts::monitor_pause_s(*chip);
    const double deadline = monotonic_now() + 5 * pause;
    std::vector<Event> seen;
    FileChanges changes(args[0]);
    EventFollower follower(args[0]);
    while (monotonic_now() < deadline) {
        for (Event& e : follower.next())
            seen.push_back(std::move(e));
        std::optional<double> answered;
        // Later answers overwrite earlier ones, so the time used is that of the last answer in the
        // file.
        for (const Event& e : seen)
            if (e.kind == QLatin1String("chip_present") && e.text("dir") == QLatin1String("sim_to_host") &&
                e.text("chip") == args[1])
                answered = e.t;
        if (answered) {
            // For example, with an answer at 100.0, a pause of 2.0, BEFORE 0.5 and now 100.3, the
            // wait is 1.2 s and it returns at 101.5. At 0.05 s or less it waits for a later answer
            // instead.
            const double wait = *answered + pause - *before - monotonic_now();
            // Too close: the monitor may read before the keys are pressed; the next pause, then.
            if (wait > 0.05) {
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                return 0;
            }
        }
        changes.wait(longest_sleep);
    }
    std::fprintf(stderr, "bench_figures: no %s presence answer in %s to time the burn by\n", qPrintable(args[1]),
                 qPrintable(args[0]));
    return 1;
}

int sleep_past_settle_wait(const QStringList& args)
{
    if (args.size() != 2)
        return usage();
    const std::optional<double> since = number(args[0]);
    const std::optional<double> margin = number(args[1]);
    if (!since || !margin)
        return usage();
    const double wait = *since + program_facts::settle_wait_s() + *margin - monotonic_now();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    return 0;
}

// --- the table ---------------------------------------------------------------

struct Summary {
    double min = 0;
    double median = 0;
    double max = 0;
    // How many values were summarised; it is printed in the n column.
    std::size_t n = 0;
};

// Takes its values by copy, so sorting leaves the caller's vector untouched. With an even count
// the median is the mean of the two middle values: {1, 3, 4, 9} gives (3 + 4) / 2 = 3.5.
std::optional<Summary> summary(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Summary{values.front(), median, values.back(), n};
}

// Empty for no values, like summary().
std::optional<double> median_of(const std::vector<double>& values)
{
    if (const std::optional<Summary> s = summary(values))
        return s->median;
    return std::nullopt;
}

// Nearest rank.
std::optional<double> percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::max(1.0, std::ceil(p * double(values.size()) - 1e-9)));
    return values[std::min(rank, values.size()) - 1];
}

// median and worst take the figure from the values in the row; given takes a figure computed
// elsewhere and passed in.
enum class Basis { median, worst, given };

// "-" stands for a missing value in every column.
QString shown(std::optional<double> value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
}

// One row: the values summarised, the figure (their median, their worst, or
// one given) against the limit.
void row(const QString& name, const QString& unit, const std::vector<double>& values, int decimals, Basis basis,
         std::optional<double> limit, std::optional<double> given = std::nullopt, const QString& given_basis = {})
{
    const std::optional<Summary> s = summary(values);
    std::optional<double> figure;
    QString basis_name;
    switch (basis) {
    case Basis::median:
        figure = s ? std::optional<double>(s->median) : std::nullopt;
        basis_name = QStringLiteral("median");
        break;
    case Basis::worst:
        figure = s ? std::optional<double>(s->max) : std::nullopt;
        basis_name = QStringLiteral("worst");
        break;
    case Basis::given:
        figure = given;
        basis_name = given_basis;
        break;
    }
    // Ratio and verdict need both a figure and a limit. Otherwise the ratio shows "-" and the
    // verdict stays blank, so the row is not judged. A figure equal to the limit counts as ok.
    QString ratio = QStringLiteral("-");
    QString verdict;
    if (figure && limit) {
        ratio = QString::number(*figure / *limit, 'f', 2);
        verdict = *figure <= *limit ? QStringLiteral("ok") : QStringLiteral("MISSED");
    }
    std::printf("%-36s %-6s %10s %10s %10s %3zu  %-9s %8s %6s  %s\n", qPrintable(name), qPrintable(unit),
                qPrintable(shown(s ? std::optional<double>(s->min) : std::nullopt, decimals)),
                qPrintable(shown(s ? std::optional<double>(s->median) : std::nullopt, decimals)),
                qPrintable(shown(s ? std::optional<double>(s->max) : std::nullopt, decimals)), s ? s->n : 0,
                qPrintable(basis_name), qPrintable(limit ? QString::number(*limit) : QStringLiteral("-")),
                qPrintable(ratio), qPrintable(verdict));
}

// A filter that is left out matches every tick. With neither a run nor a chip, this gives the
// ticks of all runs pooled.
std::vector<double> tick_values(const std::vector<TickLatency>& ticks, std::optional<int> run = std::nullopt,
                                std::optional<Chip> chip = std::nullopt)
{
    std::vector<double> values;
    for (const TickLatency& tick : ticks)
        if ((!run || tick.run == *run) && (!chip || tick.chip == *chip))
            values.push_back(tick.ms);
    return values;
}

int print_table(const QStringList& args)
{
    if (args.size() != 1)
        return usage();
    const QString dir = args[0];
    // run<N>-<what>.<kind>, and run<N>.samples for the run as a whole.
    QSet<int> run_set;
    // Both run<N>-<what>.<kind> and run<N>.samples give N: "run3-chip.events" and "run3.samples"
    // both give 3. The set merges the two, and the sort puts runs in ascending order.
    const QRegularExpression run_file(QStringLiteral("^run(\\d+)[-.]"));
    for (const QString& name : QDir(dir).entryList(QDir::Files))
        if (const auto m = run_file.match(name); m.hasMatch())
            run_set.insert(m.captured(1).toInt());
    std::vector<int> runs(run_set.begin(), run_set.end());
    std::sort(runs.begin(), runs.end());

    // Each run adds to the same Figures. Start-up figures come from its chip and reference
    // sessions, burn figures from the chip session, samples from three sessions, and load from the
    // whole run's samples marked "load".
    Figures f;
    for (int run : runs) {
        const QString prefix = QStringLiteral("run%1").arg(run);
        const Session chip = load_session(dir, prefix + QStringLiteral("-chip"));
        const Session reference = load_session(dir, prefix + QStringLiteral("-reference"));
        startup_figures(run, chip, reference, f);
        burn_figures(run, chip, f);
        for (const char* name : {"-chip", "-no-port", "-ended"})
            sample_figures(run, load_session(dir, prefix + QLatin1String(name)), f);
        // The prefix alone names the run's own samples file, written for the run as a whole.
        const Session whole = load_session(dir, prefix);
        for (const Event& e : whole.samples)
            if (e.text("mark") == QLatin1String("load"))
                f.add(QStringLiteral("load (1 min)"), run, e.number("load1"));
    }

    std::printf("%-36s %-6s %10s %10s %10s %3s  %-9s %8s %6s\n", "figure", "unit", "min", "median", "max", "n", "basis",
                "limit", "ratio");
    const auto median = Basis::median;
    const auto worst = Basis::worst;
    const auto none = std::nullopt;
    // Each judged figure gets a fixed limit here. Memory rows are judged by their worst run and
    // the rest by their median.
    row(QStringLiteral("start-up overhead"), QStringLiteral("ms"), f.of(QStringLiteral("start-up")), 2, median, 60);
    row(QStringLiteral("start-up, window / reference"), QStringLiteral("ratio"),
        f.of(QStringLiteral("first frame ratio")), 3, median, 1.10);
    row(QStringLiteral("resident memory, just started"), QStringLiteral("MB"), f.of(QStringLiteral("rss start-up")), 1,
        worst, 40);
    for (const char* state : {"no-port", "silent", "chip-present", "monitor-ended"})
        row(QStringLiteral("resident memory, ") + QString::fromLatin1(state).replace('-', ' '), QStringLiteral("MB"),
            f.of(QStringLiteral("rss ") + QLatin1String(state)), 1, worst, 40);
    row(QStringLiteral("resident memory, after burns"), QStringLiteral("MB"), f.of(QStringLiteral("rss after burns")),
        1, worst, 40);
    row(QStringLiteral("resident memory, peak (VmHWM)"), QStringLiteral("MB"), f.of(QStringLiteral("rss peak (VmHWM)")),
        1, worst, 40);
    row(QStringLiteral("resident memory, window / reference"), QStringLiteral("ratio"),
        f.of(QStringLiteral("rss ratio")), 3, median, 1.1);
    row(QStringLiteral("OLVA burn host / wire time"), QStringLiteral("ratio"), f.of(QStringLiteral("OLVA burn")), 4,
        worst, 0.25);
    row(QStringLiteral("KIRN burn host / wire time"), QStringLiteral("ratio"), f.of(QStringLiteral("KIRN burn")), 4,
        worst, 0.25);
    // Per run in the columns; the figure over every live tick of every run.
    std::vector<double> run_medians;
    std::vector<double> run_p99s;
    for (int run : runs) {
        const std::vector<double> ticks = tick_values(f.ticks, run);
        if (const auto s = summary(ticks))
            run_medians.push_back(s->median);
        // A run with no ticks adds nothing to either list, so n counts only runs that had ticks.
        if (const auto p = percentile(ticks, 0.99))
            run_p99s.push_back(*p);
    }
    const std::vector<double> all_ticks = tick_values(f.ticks);
    const QString all = QStringLiteral("%1 ticks").arg(all_ticks.size());
    const std::optional<double> all_median = median_of(all_ticks);
    // The median row has no limit and so no verdict. The p99 row below is judged against 2 ms.
    row(QStringLiteral("tick -> progress, median (") + all + ')', QStringLiteral("ms"), run_medians, 3, Basis::given,
        none, all_median, QStringLiteral("all ticks"));
    row(QStringLiteral("tick -> progress, p99 (") + all + ')', QStringLiteral("ms"), run_p99s, 3, Basis::given, 2,
        percentile(all_ticks, 0.99), QStringLiteral("all ticks"));
    for (const char* state : {"no-port", "silent", "chip-present", "monitor-ended"})
        row(QStringLiteral("idle CPU, ") + QString::fromLatin1(state).replace('-', ' '), QStringLiteral("%core"),
            f.of(QStringLiteral("cpu ") + QLatin1String(state)), 4, median, 0.1);

    std::printf("\ndetails (not judged)\n");
    row(QStringLiteral("  start -> first frame, window"), QStringLiteral("ms"), f.of(QStringLiteral("first frame")), 2,
        median, none);
    row(QStringLiteral("  start -> first frame, reference"), QStringLiteral("ms"),
        f.of(QStringLiteral("reference first frame")), 2, median, none);
    row(QStringLiteral("  resident memory, reference"), QStringLiteral("MB"), f.of(QStringLiteral("rss reference")), 1,
        worst, none);
    row(QStringLiteral("  start -> gate's first byte - settle"), QStringLiteral("ms"),
        f.of(QStringLiteral("start -> gate's first byte")), 2, median, none);
    row(QStringLiteral("  report -> identification - settle"), QStringLiteral("ms"),
        f.of(QStringLiteral("report -> identification")), 2, median, none);
    row(QStringLiteral("  chip answer -> label"), QStringLiteral("ms"), f.of(QStringLiteral("chip answer -> label")), 2,
        median, none);
    row(QStringLiteral("  OLVA burn host time"), QStringLiteral("ms"), f.of(QStringLiteral("OLVA burn host ms")), 2,
        worst, none);
    row(QStringLiteral("  KIRN burn host time"), QStringLiteral("ms"), f.of(QStringLiteral("KIRN burn host ms")), 2,
        worst, none);
    // One row per chip over every run. Its figure is the p99 of that chip's ticks, against the
    // same 2 ms.
    for (const Chip chip : {Chip::olva, Chip::kirn}) {
        const std::vector<double> ticks = tick_values(f.ticks, std::nullopt, chip);
        row(QStringLiteral("  tick -> progress, ") + (chip == Chip::kirn ? "KIRN" : "OLVA"), QStringLiteral("ms"),
            ticks, 3, Basis::given, 2, percentile(ticks, 0.99), QStringLiteral("p99"));
    }
    for (const char* state : {"no-port", "silent", "chip-present", "monitor-ended"})
        row(QStringLiteral("  idle CPU from /proc stat, ") + QString::fromLatin1(state).replace('-', ' '),
            QStringLiteral("%core"), f.of(QStringLiteral("cpu-stat ") + QLatin1String(state)), 4, median, 0.1);
    for (const char* kind : {"OLVA", "KIRN"}) {
        row(QStringLiteral("  %1 ticks read live per burn").arg(kind), QString(),
            f.of(QLatin1String(kind) + QStringLiteral(" ticks live")), 0, median, none);
        row(QStringLiteral("  %1 ticks held by the pause").arg(kind), QString(),
            f.of(QLatin1String(kind) + QStringLiteral(" ticks held by the pause")), 0, median, none);
    }
    row(QStringLiteral("  load average (1 min) at each run"), QString(), f.of(QStringLiteral("load (1 min)")), 2,
        median, none);
    // Notes collected while the figures were built are printed after every row.
    for (const QString& note : f.notes)
        std::printf("note: %s\n", qPrintable(note));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // No application object: the waits run beside the programs being timed and start light.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        return usage();
    // The mode word is removed, so each mode sees only its own arguments. An unknown mode, or none
    // at all, returns 2.
    const QString mode = args.takeFirst();
    if (mode == QLatin1String("wait"))
        return wait_for_event(args);
    if (mode == QLatin1String("pause-end"))
        return wait_for_pause_end(args);
    if (mode == QLatin1String("settle"))
        return sleep_past_settle_wait(args);
    if (mode == QLatin1String("table"))
        return print_table(args);
    return usage();
}
