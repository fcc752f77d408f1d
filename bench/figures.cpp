// SPDX-License-Identifier: GPL-3.0-or-later
#include "figures.h"

#include <algorithm>

using program_facts::Chip;

namespace {

// The window's bar keeps QProgressBar's default range: per cent. Other values
// reach the trace but leave the bar as it was.
constexpr int bar_empty = 0;
constexpr int bar_full = 100;
// A start bit, eight data bits and a stop bit a byte.
constexpr double bits_a_byte = 10;

// Only "olva" and "kirn" give a chip. A missing or other "chip" value gives nullopt, which
// burn_stretches uses to skip a request and burn_figures to skip an event.
std::optional<Chip> chip_of(const Event& event)
{
    const QString chip = event.text("chip");
    if (chip == QLatin1String("olva"))
        return Chip::olva;
    if (chip == QLatin1String("kirn"))
        return Chip::kirn;
    return std::nullopt;
}

QString chip_name(Chip chip)
{
    return chip == Chip::kirn ? QStringLiteral("KIRN") : QStringLiteral("OLVA");
}

// Events with neither direction are console commands, not bytes on the wire.
bool from_host(const Event& e)
{
    return e.text("dir") == QLatin1String("host_to_sim");
}

bool from_device(const Event& e)
{
    return e.text("dir") == QLatin1String("sim_to_host");
}

// Returns the earliest match in file order whose time is strictly later than `after`. The default
// -1 lets any event with a non-negative time through. The pointer points into `events`, so it
// lasts only as long as that vector does.
template <typename Match> const Event* first(const std::vector<Event>& events, Match match, double after = -1)
{
    for (const Event& e : events)
        if (e.t > after && match(e))
            return &e;
    return nullptr;
}

const Event* sample_marked(const Session& session, const QString& mark)
{
    return first(session.samples, [&](const Event& e) { return e.text("mark") == mark; });
}

// Kilobytes to megabytes. A missing field gives number()'s default of -1, so the result is about
// -0.001.
double mb(const Event& sample, const char* field)
{
    return sample.number(field) / 1024.0;
}

} // namespace

std::vector<double> Figures::of(const QString& figure) const
{
    std::vector<double> list;
    const auto it = values.find(figure);
    if (it != values.end())
        for (const auto& [run, value] : it->second)
            list.push_back(value);
    return list;
}

// Four files share one base name with the suffixes .start, .trace, .events and .samples. `start`
// is the time of the first event in .start and stays empty when that file is missing or has no
// whole line; any other missing file gives an empty list.
Session load_session(const QString& dir, const QString& name)
{
    Session session;
    const QString base = dir + QLatin1Char('/') + name;
    const std::vector<Event> start = read_events(base + QStringLiteral(".start"));
    if (!start.empty())
        session.start = start.front().t;
    session.trace = read_events(base + QStringLiteral(".trace"));
    session.sim = read_events(base + QStringLiteral(".events"));
    session.samples = read_events(base + QStringLiteral(".samples"));
    return session;
}

// Each progress line is caused either by a tick or by the completion, so the causes are the ticks
// followed by `done`. The lines are matched to a contiguous run of causes that ends as late as
// possible, with each line no earlier than its cause. For example, ticks at 1.0, 1.1 and 1.2 with
// done at 1.3 and lines at 1.15, 1.25 and 1.35: the search starts at first = 1 and fits, the lines
// pair with 1.1 and 1.2, and the third line is the completion's.
TickPairing pair_ticks(const std::vector<double>& ticks, double done, std::vector<ProgressLine> lines)
{
    TickPairing pairing;
    if (lines.empty())
        return pairing;
    std::vector<double> causes = ticks;
    causes.push_back(done);
    if (lines.size() > causes.size()) {
        pairing.consistent = false;
        return pairing;
    }
    const auto fits = [&](std::size_t first) {
        for (std::size_t j = 0; j < lines.size(); ++j)
            if (lines[j].t < causes[first + j])
                return false;
        return true;
    };
    // Starts from the latest alignment and slides it earlier until every line follows its cause.
    // If even an alignment starting at the first cause fails, the pairing is marked inconsistent.
    std::size_t first = causes.size() - lines.size();
    while (!fits(first)) {
        if (first == 0) {
            pairing.consistent = false;
            return pairing;
        }
        --first;
    }
    // Ticks earlier than the first line count as held rather than timed. Because each line is no
    // earlier than its cause, the first paired tick falls here unless it has the very same time as
    // the line.
    const double reading = lines.front().t;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const std::size_t cause = first + j;
        if (cause == ticks.size())
            break; // the completion's own line
        // Values outside 0 < value <= 100 leave the bar unchanged. They are skipped and counted
        // neither as held nor as live.
        if (lines[j].value <= bar_empty || lines[j].value > bar_full)
            continue;
        if (ticks[cause] < reading)
            ++pairing.held;
        else
            pairing.live_ms.push_back((lines[j].t - ticks[cause]) * 1000);
    }
    return pairing;
}

// For each host burn request that names a known chip, this scans the wire bytes after it up to the
// first burn_tick. Requests with no tick after them are dropped. host_ms runs from the request to
// the last host byte before the tick. `counted` is every wire byte up to and including that last
// host byte. At a rate of 9600 baud, say, 20 counted bytes make a wire time of 20 × 10 / 9600 ×
// 1000, about 20.8 ms.
std::vector<BurnStretch> burn_stretches(const std::vector<Event>& sim)
{
    std::vector<BurnStretch> stretches;
    for (auto request = sim.begin(); request != sim.end(); ++request) {
        if (request->kind != QLatin1String("burn_request") || !from_host(*request) || !chip_of(*request))
            continue;
        int seen = 0;
        int counted = 0;
        double last_host = request->t;
        bool ticked = false;
        for (auto e = request + 1; e != sim.end() && !ticked; ++e) {
            if (!from_host(*e) && !from_device(*e))
                continue; // a console command, not a byte
            if (e->kind == QLatin1String("burn_tick")) {
                ticked = true;
                break;
            }
            ++seen;
            if (from_host(*e)) {
                last_host = e->t;
                counted = seen;
            }
        }
        if (!ticked)
            continue;
        stretches.push_back({*chip_of(*request), request->t, (last_host - request->t) * 1000,
                             counted * bits_a_byte / program_facts::line_baud_rate() * 1000, counted});
    }
    return stretches;
}

void startup_figures(int run, const Session& window, const Session& reference, Figures& figures)
{
    const double settle = program_facts::settle_wait_s();
    if (window.start) {
        const double start = *window.start;
        const Event* label = first(
            window.trace, [](const Event& e) { return e.kind == QLatin1String("label") && !e.text("text").isEmpty(); });
        const Event* shown = first(window.trace, [](const Event& e) { return e.kind == QLatin1String("shown"); });
        // Past the two settle waits on its path: the version gate's own
        // connection, then the port connection the chip is identified on.
        if (label)
            figures.add(QStringLiteral("start-up"), run, (label->t - start - 2 * settle) * 1000);
        if (shown)
            figures.add(QStringLiteral("first frame"), run, (shown->t - start) * 1000);
        const Event* gate = first(
            window.sim, [](const Event& e) { return e.kind == QLatin1String("version_request") && from_host(e); });
        const Event* identify = first(
            window.sim, [](const Event& e) { return e.kind == QLatin1String("identify_request") && from_host(e); });
        const Event* answer =
            first(window.sim, [](const Event& e) { return e.kind == QLatin1String("chip_present") && from_device(e); });
        const Event* report = nullptr;
        // Later matches overwrite earlier ones, so this keeps the last device version_report
        // before the identify request.
        for (const Event& e : window.sim)
            if (identify && e.t < identify->t && e.kind == QLatin1String("version_report") && from_device(e))
                report = &e;
        if (gate)
            figures.add(QStringLiteral("start -> gate's first byte"), run, (gate->t - start - settle) * 1000);
        if (report && identify)
            figures.add(QStringLiteral("report -> identification"), run, (identify->t - report->t - settle) * 1000);
        if (answer && label)
            figures.add(QStringLiteral("chip answer -> label"), run, (label->t - answer->t) * 1000);
    }
    if (reference.start)
        if (const Event* shown =
                first(reference.trace, [](const Event& e) { return e.kind == QLatin1String("shown"); }))
            figures.add(QStringLiteral("reference first frame"), run, (shown->t - *reference.start) * 1000);
    // Taken from the reference's "shown" sample, whether or not the reference's start was read.
    if (const Event* rss = sample_marked(reference, QStringLiteral("shown")))
        figures.add(QStringLiteral("rss reference"), run, mb(*rss, "rss_kb"));

    // Side by side in one run, so that both meet the same load.
    const auto& values = figures.values;
    // Reads back this run's value of a figure added above. It is nullopt when that figure was not
    // measured, so a ratio is added only when both sides exist and the reference is positive.
    const auto value = [&](const char* figure) -> std::optional<double> {
        const auto it = values.find(QLatin1String(figure));
        if (it == values.end() || !it->second.count(run))
            return std::nullopt;
        return it->second.at(run);
    };
    if (const auto w = value("first frame"), r = value("reference first frame"); w && r && *r > 0)
        figures.add(QStringLiteral("first frame ratio"), run, *w / *r);
    if (const Event* started = sample_marked(window, QStringLiteral("started")))
        figures.add(QStringLiteral("rss start-up"), run, mb(*started, "rss_kb"));
    if (const auto w = value("rss start-up"), r = value("rss reference"); w && r && *r > 0)
        figures.add(QStringLiteral("rss ratio"), run, *w / *r);
}

void burn_figures(int run, const Session& window, Figures& figures)
{
    for (const BurnStretch& burn : burn_stretches(window.sim)) {
        const QString kind = chip_name(burn.chip);
        // The ratio of host time to the time the same bytes need on the wire at the line's rate.
        figures.add(kind + QStringLiteral(" burn"), run, burn.host_ms / burn.wire_ms);
        figures.add(kind + QStringLiteral(" burn host ms"), run, burn.host_ms);

        std::vector<double> ticks;
        std::optional<double> done;
        // Device events for the same chip after the request, with its ticks collected up to the
        // first burn_done. The completion is then the first log line carrying the burn's completed
        // text after that done.
        for (const Event& e : window.sim) {
            if (e.t <= burn.request_t || !from_device(e) || chip_of(e) != burn.chip)
                continue;
            if (e.kind == QLatin1String("burn_tick"))
                ticks.push_back(e.t);
            if (e.kind == QLatin1String("burn_done")) {
                done = e.t;
                break;
            }
        }
        const QString completed = program_facts::burn_completed_line(burn.chip);
        const Event* completion =
            done ? first(
                       window.trace,
                       [&](const Event& e) { return e.kind == QLatin1String("log") && e.text("text") == completed; },
                       *done)
                 : nullptr;
        if (ticks.empty() || !completion) {
            figures.notes << QStringLiteral("run %1: the %2 burn did not complete").arg(run).arg(kind);
            continue;
        }
        std::vector<ProgressLine> lines;
        for (const Event& e : window.trace)
            if (e.kind == QLatin1String("progress") && e.t > ticks.front() && e.t <= completion->t)
                lines.push_back({e.t, int(e.number("value"))});
        const TickPairing pairing = pair_ticks(ticks, *done, lines);
        if (!pairing.consistent) {
            figures.notes << QStringLiteral("run %1: the %2 burn's progress lines do not follow its ticks; left out")
                                 .arg(run)
                                 .arg(kind);
            continue;
        }
        for (double ms : pairing.live_ms)
            figures.ticks.push_back({run, burn.chip, ms});
        figures.add(kind + QStringLiteral(" ticks held by the pause"), run, pairing.held);
        figures.add(kind + QStringLiteral(" ticks live"), run, double(pairing.live_ms.size()));
    }
}

// Pairs each "idle-begin X" sample with the first "idle-end X" sample. CPU is the rise in cpu_ns
// over the wall seconds: 5e7 ns over 10 s gives 0.5 %. The stat figure divides the tick rise by
// clk_tck, which defaults to 100 when missing.
void sample_figures(int run, const Session& session, Figures& figures)
{
    for (const Event& begin : session.samples) {
        const QString mark = begin.text("mark");
        if (!mark.startsWith(QLatin1String("idle-begin ")))
            continue;
        const QString state = mark.mid(int(qstrlen("idle-begin ")));
        const Event* end = sample_marked(session, QStringLiteral("idle-end ") + state);
        // sample_marked finds the first end in file order. If a state is repeated, every begin is
        // paired with that same end, and begins after it are dropped by this check.
        if (!end || end->t <= begin.t)
            continue;
        const double seconds = end->t - begin.t;
        figures.add(QStringLiteral("cpu ") + state, run,
                    (end->number("cpu_ns") - begin.number("cpu_ns")) / 1e9 / seconds * 100);
        figures.add(QStringLiteral("cpu-stat ") + state, run,
                    (end->number("stat_ticks") - begin.number("stat_ticks")) / end->number("clk_tck", 100) / seconds *
                        100);
        figures.add(QStringLiteral("rss ") + state, run, mb(*end, "rss_kb"));
    }
    // A single "after-burns" sample supplies both the resident size at that moment and the
    // process's high-water mark.
    if (const Event* after = sample_marked(session, QStringLiteral("after-burns"))) {
        figures.add(QStringLiteral("rss after burns"), run, mb(*after, "rss_kb"));
        figures.add(QStringLiteral("rss peak (VmHWM)"), run, mb(*after, "hwm_kb"));
    }
}
