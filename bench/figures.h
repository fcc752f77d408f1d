// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "event_log.h"
#include "program_facts.h"

// The files one program run of bench/run.sh leaves, named NAME.start
// (bench_clock exec), NAME.trace (UI trace), NAME.events (virtual programmer)
// and NAME.samples (bench_clock sample).
struct Session {
    std::optional<double> start; // the process start
    std::vector<Event> trace;
    std::vector<Event> sim;
    std::vector<Event> samples;
};
Session load_session(const QString& dir, const QString& name);

struct TickLatency {
    int run;
    program_facts::Chip chip;
    double ms;
};

// Every value of every figure, by run, and why some are missing.
struct Figures {
    std::map<QString, std::map<int, double>> values; // figure -> run -> value
    std::vector<TickLatency> ticks;                  // live ticks only
    QStringList notes;

    void add(const QString& figure, int run, double value) { values[figure][run] = value; }
    std::vector<double> of(const QString& figure) const;
};

// One progress line of the UI trace: when, and the bar's value.
struct ProgressLine {
    double t;
    int value;
};

// A burn's ticks matched to the progress lines they caused.
struct TickPairing {
    std::vector<double> live_ms; // tick -> its line, for ticks sent while the monitor was reading
    int held = 0;                // ticks that waited in the port for the monitor's pause to end
    bool consistent = true;      // false: some line would come before its tick
};

// `ticks`: when the programmer sent each burn tick; `done`: its completion
// byte; `lines`: the progress lines from the first tick to the completion's
// log line. The monitor reads the port in order and shows each byte as it
// reads it, at most one line each: a tick that leaves the bar where it was
// (the first, where the burn command put it; those past the bar's end) shows
// none, and the completion one more when it fills a bar not yet full. So the
// lines belong, in order, to a run of the ticks and the completion byte, each
// after its byte; of the runs that fit, the latest: a line read as its tick
// came is seen shortly after it, well before the next.
// Only values the bar can show count. Ticks sent before the first line (the
// monitor's first read after its pause) are held, the others live; the
// first line's own tick is counted held too, as nothing tells whether the
// monitor was already reading when it came.
TickPairing pair_ticks(const std::vector<double>& ticks, double done, std::vector<ProgressLine> lines);

// A burn's host time: from the burn request the programmer received to the
// last host byte before its first tick, against the time the bytes of that
// stretch after the request (both ways) take on the line.
struct BurnStretch {
    program_facts::Chip chip;
    double request_t;
    double host_ms;
    double wire_ms;
    int bytes;
};
// Every burn in the programmer's events whose first tick came.
std::vector<BurnStretch> burn_stretches(const std::vector<Event>& sim);

// The figures of run `run` from its sessions; an absent session has no events.
void startup_figures(int run, const Session& window, const Session& reference, Figures& figures);
void burn_figures(int run, const Session& window, Figures& figures);
// Idle CPU and memory from the samples marked "idle-begin STATE" and "idle-end
// STATE", memory from "started" and "after-burns".
void sample_figures(int run, const Session& session, Figures& figures);
