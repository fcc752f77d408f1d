// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/line_figures.h"

#include <map>
#include <tuple>

std::optional<double> ChipCounts::yield() const
{
    if (worked_on() == 0)
        return std::nullopt;
    return double(passed) / double(worked_on());
}

void ChipCounts::add(const SummaryLine& line)
{
    if (!command_programs_chip(line.command))
        return;
    passed += line.passed;
    failed += line.failed;
    interrupted += line.interrupted;
    refused += line.refused;
    started += line.started;
}

QList<StationCard> station_cards(const LineFacts& facts, const QDateTime& now_utc, int quiet_after_ms)
{
    std::map<QString, StationCard> cards;
    std::map<QString, std::map<QString, ProgrammerCard>> programmers;
    for (const StationActivity& s : facts.stations) {
        StationCard& card = cards[s.station];
        card.station = s.station;
        card.last_row_utc = s.last_row_utc;
        card.quiet = s.last_row_utc.isValid() && s.last_row_utc.msecsTo(now_utc) >= quiet_after_ms;
    }
    for (const SummaryLine& line : facts.today) {
        StationCard& card = cards[line.station];
        card.station = line.station;
        card.today.add(line);
        ProgrammerCard& programmer = programmers[line.station][line.serial_number];
        programmer.serial_number = line.serial_number;
        programmer.today.add(line);
    }
    for (const SummaryLine& line : facts.last_hour) {
        StationCard& card = cards[line.station];
        card.station = line.station;
        card.last_hour.add(line);
    }
    for (const FailureRun& run : facts.runs) {
        ProgrammerCard& programmer = programmers[run.station][run.serial_number];
        programmer.serial_number = run.serial_number;
        programmer.failures_in_row = run.failures;
    }
    QList<StationCard> shown;
    for (auto& [name, card] : cards) {
        for (const auto& [serial, programmer] : programmers[name])
            card.programmers << programmer;
        shown << card;
    }
    return shown;
}

QList<LotCard> lot_cards(const QList<SummaryLine>& today_by_job)
{
    std::map<std::tuple<QString, QString, QString>, LotCard> cards;
    for (const SummaryLine& line : today_by_job) {
        if (line.lot.isEmpty() && line.job_sha256.isEmpty())
            continue;
        LotCard& card = cards[{line.lot, line.job_sha256, line.label}];
        card.lot = line.lot;
        card.job_sha256 = line.job_sha256;
        card.label = line.label;
        card.today.add(line);
    }
    QList<LotCard> shown;
    for (const auto& [key, card] : cards)
        shown << card;
    return shown;
}
