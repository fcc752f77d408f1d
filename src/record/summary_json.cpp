// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/summary_json.h"

// Every count is always present. mean_cycle_ms is added only for commands that program a chip, and
// yield only when g.yield() gives a value, so a reader must allow both to be absent.
QJsonObject summary_json(const SummaryLine& g)
{
    QJsonObject o{{QStringLiteral("station"), g.station},
                  {QStringLiteral("serial_number"), g.serial_number},
                  {QStringLiteral("chip"), g.chip},
                  {QStringLiteral("command"), g.command},
                  {QStringLiteral("programs_chip"), command_programs_chip(g.command)},
                  {QStringLiteral("passed"), g.passed},
                  {QStringLiteral("failed"), g.failed},
                  {QStringLiteral("interrupted"), g.interrupted},
                  {QStringLiteral("refused"), g.refused},
                  {QStringLiteral("started"), g.started}};
    if (command_programs_chip(g.command))
        o.insert(QStringLiteral("mean_cycle_ms"), g.mean_cycle_ms);
    if (const std::optional<double> yield = g.yield())
        o.insert(QStringLiteral("yield"), *yield);
    return o;
}
