// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/summary_groups.h"

#include <tuple>

namespace {

struct GroupingName {
    const char* name;
    SummaryGrouping grouping;
};

// Maps the words `--by` takes to their groupings, in the order summary_grouping_names lists them.
// station_and_programmer has no entry, so no word selects it.
constexpr GroupingName grouping_names[] = {
    {"station", SummaryGrouping::station}, {"programmer", SummaryGrouping::programmer},  {"lot", SummaryGrouping::lot},
    {"job", SummaryGrouping::job},         {"operator", SummaryGrouping::operator_name}, {"day", SummaryGrouping::day},
};

// Compares lexicographically in this field order. Fields that a grouping leaves empty tie, so only
// the kept names, then chip and command, decide the order.
auto key_of(const SummaryLine& l)
{
    return std::tie(l.station, l.serial_number, l.lot, l.job_sha256, l.label, l.operator_name, l.day, l.chip,
                    l.command);
}

} // namespace

QStringList summary_grouping_names()
{
    QStringList names;
    for (const GroupingName& entry : grouping_names)
        names << QString::fromLatin1(entry.name);
    return names;
}

// An exact, case-sensitive match: "Station" or an unknown word gives nullopt.
std::optional<SummaryGrouping> summary_grouping_from_name(const QString& name)
{
    for (const GroupingName& entry : grouping_names) {
        if (name == QLatin1String(entry.name))
            return entry.grouping;
    }
    return std::nullopt;
}

SummaryLine summary_group_of(const RecordRow& row, SummaryGrouping grouping)
{
    // Chip and command are kept under every grouping, so each group is further split by chip kind
    // and command.
    SummaryLine g;
    g.chip = row.chip;
    g.command = row.command;
    switch (grouping) {
    case SummaryGrouping::station_and_programmer:
        g.station = row.station;
        g.serial_number = row.serial_number;
        break;
    case SummaryGrouping::station:
        g.station = row.station;
        break;
    case SummaryGrouping::programmer:
        g.serial_number = row.serial_number;
        break;
    case SummaryGrouping::lot:
        g.lot = row.lot;
        break;
    // Lot and label are kept beside the job hash, so a job's line still shows both.
    case SummaryGrouping::job:
        // A job's file names its lot and label: they split no job's group.
        g.job_sha256 = row.job_sha256;
        g.lot = row.lot;
        g.label = row.label;
        break;
    case SummaryGrouping::operator_name:
        g.operator_name = row.operator_name;
        break;
    case SummaryGrouping::day:
        g.day = summary_day(row.time_utc);
        break;
    }
    return g;
}

QString summary_day(const QDateTime& time_utc)
{
    // Converted with the local time zone of the machine running this, then given as YYYY-MM-DD. A
    // row late in the UTC evening can count for the next day on a station east of UTC.
    return time_utc.toLocalTime().date().toString(Qt::ISODate);
}

// A strict weak order, so it can serve as a sort comparator.
bool summary_before(const SummaryLine& a, const SummaryLine& b)
{
    return key_of(a) < key_of(b);
}
