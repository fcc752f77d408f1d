// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "record/record.h"

// The summary's groups, the same for every back end: which names of a row
// make its group, and the order the groups are listed in.

// The words `record summary --by` takes: "station", "programmer", "lot",
// "job", "operator" and "day". The default grouping, a station's
// programmers, has none.
QStringList summary_grouping_names();
std::optional<SummaryGrouping> summary_grouping_from_name(const QString& name);

// The group `row` falls in, its counts zero: its chip kind and command, and
// the names `grouping` keeps.
SummaryLine summary_group_of(const RecordRow& row, SummaryGrouping grouping);

// The day an instant falls on, as the summary names it: its local date.
QString summary_day(const QDateTime& time_utc);

// By the group's names (station, programmer, lot, job, label, operator, day),
// then chip kind and command, each as text sorts.
bool summary_before(const SummaryLine& a, const SummaryLine& b);
