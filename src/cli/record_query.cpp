// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/record_query.h"

#include <vector>

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/exit_status.h"
#include "cli/output_lines.h"
#include "cli/record_closer.h"
#include "cli/record_opening.h"
#include "cli/text_table.h"
#include "record/record.h"
#include "record/summary_json.h"

namespace {

QString yield_text(const SummaryLine& line)
{
    const std::optional<double> yield = line.yield();
    return yield ? QString::number(*yield * 100.0, 'f', 1) + QLatin1Char('%') : QStringLiteral("-");
}

QString shown(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("-") : name;
}

// The chips worked on, with their yield; then, apart, the commands that
// program no chip (identify, version, update), which have neither yield nor cycle.
QStringList summary_lines(const QList<SummaryLine>& groups)
{
    QList<QStringList> chips{{QStringLiteral("STATION"), QStringLiteral("PROGRAMMER"), QStringLiteral("CHIP"),
                              QStringLiteral("COMMAND"), QStringLiteral("PASSED"), QStringLiteral("FAILED"),
                              QStringLiteral("INTERRUPTED"), QStringLiteral("REFUSED"), QStringLiteral("STARTED"),
                              QStringLiteral("YIELD"), QStringLiteral("MEAN CYCLE")}};
    QList<QStringList> others{{QStringLiteral("STATION"), QStringLiteral("PROGRAMMER"), QStringLiteral("CHIP"),
                               QStringLiteral("COMMAND"), QStringLiteral("PASSED"), QStringLiteral("FAILED")}};
    for (const SummaryLine& g : groups) {
        const QStringList names{shown(g.station), shown(g.serial_number), shown(g.chip), g.command};
        if (command_programs_chip(g.command))
            chips << names + QStringList{QString::number(g.passed),
                                         QString::number(g.failed),
                                         QString::number(g.interrupted),
                                         QString::number(g.refused),
                                         QString::number(g.started),
                                         yield_text(g),
                                         QString::number(g.mean_cycle_ms / 1000.0, 'f', 2) + QStringLiteral(" s")};
        else
            others << names + QStringList{QString::number(g.passed),
                                          QString::number(g.failed + g.refused + g.interrupted + g.started)};
    }
    QStringList lines;
    if (chips.size() > 1 || others.size() == 1)
        lines << text_table(chips);
    if (others.size() > 1) {
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("Commands that program no chip (no yield):") << text_table(others);
    }
    return lines;
}

} // namespace

int run_record_query(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err)
{
    RecordSettings settings;
    settings.busy_bound_ms = env.timing.record_busy_bound;
    settings.reconnect_interval_ms = env.timing.record_reconnect_interval;
    settings.spool_folder = env.spool_folder;
    // A question to a record file that is not there is a slip of the
    // operator's (a misspelt name), not an empty record to make.
    if (record_kind(options.record) != RecordKind::postgresql && !QFileInfo::exists(options.record)) {
        err.error(QStringLiteral("there is no record %1").arg(options.record));
        return static_cast<int>(ExitStatus::bad_input);
    }
    QString error;
    std::unique_ptr<Record> record = open_run_record(options.record, settings, env.interrupts, err, error);
    if (!record) {
        err.error(error);
        return static_cast<int>(ExitStatus::bad_input);
    }
    RecordCloser record_closer(record, err, env.timing.record_busy_bound, env.interrupts);
    RowFilter filter;
    filter.since_utc = options.since_utc;
    filter.until_utc = options.until_utc;
    filter.station = options.station;
    try {
        if (options.record_query == RecordQuery::export_rows) {
            QBuffer csv;
            csv.open(QIODevice::WriteOnly);
            record->export_csv(csv, filter);
            out.stream().write(csv.data());
        } else {
            const QList<SummaryLine> groups = record->summary(filter);
            if (options.json) {
                for (const SummaryLine& g : groups)
                    out.line(QString::fromUtf8(QJsonDocument(summary_json(g)).toJson(QJsonDocument::Compact)));
            } else {
                out.lines(summary_lines(groups));
            }
        }
    } catch (const RecordError& e) {
        err.error(e.text());
        return static_cast<int>(ExitStatus::bad_input);
    }
    if (const int damaged = record->damaged_lines())
        err.error(
            QStringLiteral("left out %1 of the record %2 (cut short or run together)")
                .arg(damaged == 1 ? QStringLiteral("1 damaged line") : QStringLiteral("%1 damaged lines").arg(damaged),
                     record->shown_name()));
    if (const int waiting = record->spooled_rows())
        err.error(QStringLiteral("%1 in the local spool for %2")
                      .arg(waiting == 1 ? QStringLiteral("1 row waits") : QStringLiteral("%1 rows wait").arg(waiting))
                      .arg(record->shown_name()));
    return record_closer.end_with(static_cast<int>(ExitStatus::success));
}
