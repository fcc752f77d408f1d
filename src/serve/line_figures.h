// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "record/record.h"

// What the page shows of the line, worked out from the record's answers.

// Chips worked on by a station or a programmer over some time: the chip
// commands' rows only (burn, load, prin), as the summary counts them.
struct ChipCounts {
    int passed = 0;
    int failed = 0;
    int interrupted = 0;
    int refused = 0;
    int started = 0;

    // passed / (passed + failed + interrupted), as SummaryLine::yield() has it.
    std::optional<double> yield() const;
    int worked_on() const { return passed + failed + interrupted; }
    void add(const SummaryLine& line);
};

struct ProgrammerCard {
    QString serial_number;
    ChipCounts today;
    int failures_in_row = 0;
};

struct StationCard {
    QString station;
    ChipCounts today;
    ChipCounts last_hour; // its worked_on() is the chips per hour
    QDateTime last_row_utc;
    bool quiet = false; // had rows, and none for the quiet time
    QList<ProgrammerCard> programmers;
};

// A lot and job's chips today, and how many of its chips have passed in
// all: what its job's quota is counted against. The quota itself is the job
// file's, which the record does not hold (its rows name the job by the
// file's SHA-256 alone).
struct LotCard {
    QString lot;
    QString job_sha256;
    QString label;
    ChipCounts today;
    std::optional<int> passed_in_all; // nothing for rows that name no job
};

// The record's answers a card is made of.
struct LineFacts {
    QList<SummaryLine> today;     // since the start of the day
    QList<SummaryLine> last_hour; // since an hour ago
    QList<StationActivity> stations;
    QList<FailureRun> runs; // the programmers with a row today, as today's summary names them
};

// A card per station the record knows, by name; under each, its programmers
// with a row today, by serial number.
QList<StationCard> station_cards(const LineFacts& facts, const QDateTime& now_utc, int quiet_after_ms);

// A card per lot and job that had a row today, from today's summary by job
// (SummaryGrouping::job), by lot, job and label; rows that name neither a
// lot nor a job have none. Their passed_in_all is left to the caller.
QList<LotCard> lot_cards(const QList<SummaryLine>& today_by_job);
