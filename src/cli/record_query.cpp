// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/record_query.h"

#include <vector>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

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

// The yield is shown as a percentage with one decimal, so 0.975 gives "97.5%". A group without a
// yield shows "-".
QString yield_text(const SummaryLine& line)
{
    const std::optional<double> yield = line.yield();
    return yield ? QString::number(*yield * 100.0, 'f', 1) + QLatin1Char('%') : QStringLiteral("-");
}

// Empty names show as "-", so a table cell is never blank.
QString shown(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("-") : name;
}

// The names a grouping gives its groups: a heading, the name in the table,
// and the name in JSON.
struct GroupColumn {
    QString heading;
    // A pointer to the SummaryLine member the column reads, used as g.*field.
    QString SummaryLine::*field;
    QString json_key;
};

// Each grouping gives one to three columns in the order the table shows them. The job grouping
// gives three: the hash, the lot and the label. A value outside the switch gives no columns, so
// rows carry only CHIP and COMMAND.
QList<GroupColumn> group_columns(SummaryGrouping by)
{
    const GroupColumn station{QStringLiteral("STATION"), &SummaryLine::station, QStringLiteral("station")};
    const GroupColumn programmer{QStringLiteral("PROGRAMMER"), &SummaryLine::serial_number,
                                 QStringLiteral("serial_number")};
    const GroupColumn lot{QStringLiteral("LOT"), &SummaryLine::lot, QStringLiteral("lot")};
    switch (by) {
    case SummaryGrouping::station_and_programmer:
        return {station, programmer};
    case SummaryGrouping::station:
        return {station};
    case SummaryGrouping::programmer:
        return {programmer};
    case SummaryGrouping::lot:
        return {lot};
    case SummaryGrouping::job:
        return {{QStringLiteral("JOB"), &SummaryLine::job_sha256, QStringLiteral("job_sha256")},
                lot,
                {QStringLiteral("LABEL"), &SummaryLine::label, QStringLiteral("label")}};
    case SummaryGrouping::operator_name:
        return {{QStringLiteral("OPERATOR"), &SummaryLine::operator_name, QStringLiteral("operator")}};
    case SummaryGrouping::day:
        return {{QStringLiteral("DAY"), &SummaryLine::day, QStringLiteral("day")}};
    }
    return {};
}

// A group's names as the table shows them: a job by the first 12 digits of
// its SHA-256, as arming asks for them.
QStringList group_names(const SummaryLine& g, const QList<GroupColumn>& columns)
{
    QStringList names;
    for (const GroupColumn& c : columns) {
        // The job column is found by comparing member pointers, and only that column is cut to the
        // hash's first 12 characters.
        const QString name = g.*c.field;
        names << shown(c.field == &SummaryLine::job_sha256 ? name.left(12) : name);
    }
    // Every row ends with the chip and the command after the grouping's names, matching the
    // headings built in summary_lines.
    return names << shown(g.chip) << g.command;
}

// A group as JSON: the summary's figures, and the names of its grouping.
QJsonObject group_json(const SummaryLine& g, SummaryGrouping by)
{
    // Station and serial number are dropped, then only the grouping's own keys are put back.
    // Grouped by station_and_programmer, both return; grouped by lot, neither does. The JSON keeps
    // the full job hash, unlike the table.
    QJsonObject o = summary_json(g);
    o.remove(QStringLiteral("station"));
    o.remove(QStringLiteral("serial_number"));
    for (const GroupColumn& c : group_columns(by))
        o.insert(c.json_key, g.*c.field);
    return o;
}

// The chips worked on, with their yield; then, apart, the commands that
// program no chip (identify, version, update), which have neither yield nor cycle.
QStringList summary_lines(const QList<SummaryLine>& groups, SummaryGrouping by)
{
    const QList<GroupColumn> columns = group_columns(by);
    QStringList headings;
    for (const GroupColumn& c : columns)
        headings << c.heading;
    headings << QStringLiteral("CHIP") << QStringLiteral("COMMAND");
    // The first row of each table is its headings, so a size of 1 means no group fell into it.
    QList<QStringList> chips{headings + QStringList{QStringLiteral("PASSED"), QStringLiteral("FAILED"),
                                                    QStringLiteral("INTERRUPTED"), QStringLiteral("REFUSED"),
                                                    QStringLiteral("STARTED"), QStringLiteral("YIELD"),
                                                    QStringLiteral("MEAN CYCLE")}};
    QList<QStringList> others{headings + QStringList{QStringLiteral("PASSED"), QStringLiteral("FAILED")}};
    for (const SummaryLine& g : groups) {
        const QStringList names = group_names(g, columns);
        // Each group goes to exactly one of the two tables, decided by its command.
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
    // The chip table is shown when it has rows, or when neither table has any. An empty summary
    // therefore still prints the chip headings, while a summary of only non-chip commands skips
    // them.
    if (chips.size() > 1 || others.size() == 1)
        lines << text_table(chips);
    if (others.size() > 1) {
        // A blank line separates the two tables only when the first was printed.
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("Commands that program no chip (no yield):") << text_table(others);
    }
    return lines;
}

} // namespace

// Checks the target and the job filter before opening the record, answers one query, reports
// damaged and spooled lines, and then closes the record within its bound.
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
    RowFilter filter;
    filter.since_utc = options.since_utc;
    filter.until_utc = options.until_utc;
    filter.station = options.station;
    filter.lot = options.rows_lot;
    filter.job_sha256 = options.rows_job_sha256;
    // A job file overrides any job hash given directly. An unreadable file ends the run before the
    // record is opened.
    if (!options.rows_job_file.isEmpty()) {
        // A job is its file's bytes: their SHA-256 is what its rows name.
        QFile job(options.rows_job_file);
        if (!job.open(QIODevice::ReadOnly)) {
            err.error(QStringLiteral("cannot read the job %1: %2").arg(options.rows_job_file, job.errorString()));
            return static_cast<int>(ExitStatus::bad_input);
        }
        // The hex is lowercase, so the filter compares against the hash exactly as toHex writes
        // it.
        filter.job_sha256 =
            QString::fromLatin1(QCryptographicHash::hash(job.readAll(), QCryptographicHash::Sha256).toHex());
    }
    QString error;
    // With interrupts, the open runs on its own thread and Ctrl+C ends the process.
    std::unique_ptr<Record> record = open_run_record(options.record, settings, env.interrupts, err, error);
    if (!record) {
        err.error(error);
        return static_cast<int>(ExitStatus::bad_input);
    }
    // From here on, every return passes through the closer, including the early one at the catch,
    // whose destructor closes the record.
    RecordCloser record_closer(record, err, env.timing.record_busy_bound, env.interrupts);
    try {
        if (options.record_query == RecordQuery::export_rows) {
            // The CSV is built in memory first, so a RecordError thrown partway through leaves
            // nothing written on out.
            QBuffer csv;
            csv.open(QIODevice::WriteOnly);
            record->export_csv(csv, filter);
            out.stream().write(csv.data());
        } else {
            const QList<SummaryLine> groups = record->summary(filter, options.summary_by);
            if (options.json) {
                // JSON output is one compact object per line, one line per group.
                for (const SummaryLine& g : groups)
                    out.line(QString::fromUtf8(
                        QJsonDocument(group_json(g, options.summary_by)).toJson(QJsonDocument::Compact)));
            } else {
                out.lines(summary_lines(groups, options.summary_by));
            }
        }
    } catch (const RecordError& e) {
        err.error(e.text());
        return static_cast<int>(ExitStatus::bad_input);
    }
    // Damaged lines and spooled rows are reported on err but do not change the success status.
    if (const int damaged = record->damaged_lines())
        err.error(
            QStringLiteral("left out %1 of the record %2 (cut short or run together)")
                .arg(damaged == 1 ? QStringLiteral("1 damaged line") : QStringLiteral("%1 damaged lines").arg(damaged),
                     record->shown_name()));
    if (const int waiting = record->spooled_rows())
        err.error(QStringLiteral("%1 in the local spool for %2")
                      .arg(waiting == 1 ? QStringLiteral("1 row waits") : QStringLiteral("%1 rows wait").arg(waiting))
                      .arg(record->shown_name()));
    // Closing can still end the process if the record does not answer in time.
    return record_closer.end_with(static_cast<int>(ExitStatus::success));
}
