// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QIODevice>
#include <QRegularExpression>

#include "record/csv_record.h"
#include "record/csv_text.h"
#include "record/postgres_record.h"
#include "record/sqlite_record.h"
#include "record/summary_groups.h"

bool RowFilter::matches(const RecordRow& row) const
{
    // since_utc is inclusive and until_utc exclusive; an invalid time or an empty text matches
    // every row.
    return (!since_utc.isValid() || row.time_utc >= since_utc) && (!until_utc.isValid() || row.time_utc < until_utc) &&
           (station.isEmpty() || row.station == station) && (command.isEmpty() || row.command == command) &&
           (lot.isEmpty() || row.lot == lot) && (job_sha256.isEmpty() || row.job_sha256 == job_sha256);
}

bool command_programs_chip(const QString& command)
{
    // Yield is defined only for these three commands.
    return command == QLatin1String("burn") || command == QLatin1String("load") || command == QLatin1String("prin");
}

QStringList reasons_that_send_nothing()
{
    // The names the commands write for these refusals (vostrel-cli's port reasons).
    return {QStringLiteral("wrong_chip_kind"), QStringLiteral("key_file_rejected"), QStringLiteral("no_chip")};
}

bool reason_sent_nothing(const QString& reason)
{
    // A failure with one of these reasons is counted as refused, not failed, and adds no time to
    // the mean cycle.
    return reasons_that_send_nothing().contains(reason);
}

std::optional<double> SummaryLine::yield() const
{
    // Refused and started rows are left out: 8 passed, 1 failed and 1 interrupted give a yield of
    // 8/10 = 0.8; no worked-on chip gives no yield.
    const int worked_on = passed + failed + interrupted;
    if (!command_programs_chip(command) || worked_on == 0)
        return std::nullopt;
    return double(passed) / double(worked_on);
}

bool SummaryLine::operator==(const SummaryLine& o) const
{
    // Means come from different sums (SQL or C++); a microsecond is no difference.
    return station == o.station && serial_number == o.serial_number && chip == o.chip && command == o.command &&
           lot == o.lot && job_sha256 == o.job_sha256 && label == o.label && operator_name == o.operator_name &&
           day == o.day && passed == o.passed && failed == o.failed && refused == o.refused &&
           interrupted == o.interrupted && started == o.started && std::abs(mean_cycle_ms - o.mean_cycle_ms) < 1e-3;
}

std::optional<RecordKind> record_kind(const QString& target)
{
    static const QRegularExpression url_scheme(QStringLiteral("^postgres(?:ql)?://"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (url_scheme.match(target).hasMatch())
        return RecordKind::postgresql;
    if (target.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return RecordKind::csv;
    if (target.endsWith(QLatin1String(".sqlite"), Qt::CaseInsensitive) ||
        target.endsWith(QLatin1String(".db"), Qt::CaseInsensitive))
        return RecordKind::sqlite;
    return std::nullopt;
}

std::unique_ptr<Record> Record::open(const QString& target, const RecordSettings& settings, QString& error)
{
    const std::optional<RecordKind> kind = record_kind(target);
    if (!kind) {
        error = QStringLiteral("the record %1 is neither a .csv file, an .sqlite or .db file, nor a postgresql:// URL")
                    .arg(masked_target(target));
        return nullptr;
    }
    switch (*kind) {
    case RecordKind::csv:
        return open_csv_record(target, settings, error);
    case RecordKind::sqlite:
        return open_sqlite_record(target, settings, error);
    case RecordKind::postgresql:
        return open_postgres_record(target, settings, error);
    }
    // Reached only for a kind value the switch does not name.
    return nullptr;
}

Record::~Record() = default;

std::optional<Record::RowId> Record::begin_within_quota(const RecordRow&, int, const QDateTime&, QuotaCount&)
{
    // Every call throws and names the record by shown_name().
    throw RecordError(QStringLiteral("the record %1 keeps no count for a quota: a quota needs a database (SQLite or "
                                     "PostgreSQL)")
                          .arg(shown_name()));
}

QuotaCount Record::quota_count(const QString&, const QString&, const QDateTime&)
{
    throw RecordError(QStringLiteral("the record %1 keeps no count for a quota: a quota needs a database (SQLite or "
                                     "PostgreSQL)")
                          .arg(shown_name()));
}

QStringList export_header()
{
    // The order must match export_fields one for one: each header name stands above the value in
    // the same position.
    return {QStringLiteral("time_utc"),        QStringLiteral("command"), QStringLiteral("port"),
            QStringLiteral("serial_number"),   QStringLiteral("chip"),    QStringLiteral("key_file"),
            QStringLiteral("key_file_sha256"), QStringLiteral("result"),  QStringLiteral("reason"),
            QStringLiteral("duration_ms"),     QStringLiteral("station"), QStringLiteral("operator"),
            QStringLiteral("program_version"), QStringLiteral("run_id"),  QStringLiteral("row_uid"),
            QStringLiteral("job_sha256"),      QStringLiteral("lot"),     QStringLiteral("label"),
            QStringLiteral("firmware_version")};
}

QStringList export_fields(const StoredRow& stored)
{
    const RecordRow& r = stored.row;
    return {record_time_text(r.time_utc),
            r.command,
            r.port,
            r.serial_number,
            r.chip,
            r.key_file,
            r.key_file_sha256,
            record_result_name(r.result),
            r.reason,
            QString::number(qRound64(r.duration_ms)),
            r.station,
            r.operator_name,
            r.program_version,
            r.run_id,
            stored.row_uid,
            r.job_sha256,
            r.lot,
            r.label,
            r.firmware_version};
}

QString export_cell(const QString& value)
{
    // A cell beginning with one of these characters gets a leading apostrophe, so that spreadsheet
    // software shows it as text instead of evaluating it; "-5" is written as '-5.
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!value.isEmpty() && formula_starts.contains(value.at(0)))
        return QLatin1Char('\'') + value;
    return value;
}

void Record::export_csv(QIODevice& out, const RowFilter& filter)
{
    const QList<StoredRow> all = rows_matching(filter);
    // The whole export is built in memory and written at once; the header goes through no
    // export_cell, and each line ends with LF alone.
    QByteArray text = csv_line(export_header()).toUtf8() + '\n';
    for (const StoredRow& row : all) {
        QStringList cells = export_fields(row);
        for (QString& cell : cells)
            cell = export_cell(cell);
        text += csv_line(cells).toUtf8() + '\n';
    }
    // A short write throws instead of leaving a partial export unreported.
    if (out.write(text) != text.size())
        throw RecordError(QStringLiteral("cannot write the export of %1: %2").arg(shown_name(), out.errorString()));
}

QList<SummaryLine> summarize(const QList<StoredRow>& rows, const RowFilter& filter, SummaryGrouping grouping)
{
    struct Sums {
        SummaryLine line;
        double finished_ms = 0;
    };
    const auto before = [](const SummaryLine& a, const SummaryLine& b) { return summary_before(a, b); };
    // Groups are keyed and ordered by summary_before, so the lines come out in that order.
    std::map<SummaryLine, Sums, decltype(before)> groups(before);
    for (const StoredRow& stored : rows) {
        const RecordRow& r = stored.row;
        // The filter is applied here again, so rows given unfiltered are still narrowed.
        if (!filter.matches(r))
            continue;
        const SummaryLine group = summary_group_of(r, grouping);
        // try_emplace keeps a group already present and only starts a new one from the row's key.
        Sums& g = groups.try_emplace(group, Sums{group}).first->second;
        switch (r.result) {
        case RecordResult::started:
            ++g.line.started;
            break;
        case RecordResult::interrupted:
            ++g.line.interrupted;
            break;
        case RecordResult::passed:
            ++g.line.passed;
            g.finished_ms += r.duration_ms;
            break;
        case RecordResult::failed:
            if (reason_sent_nothing(r.reason)) {
                ++g.line.refused;
            } else {
                ++g.line.failed;
                g.finished_ms += r.duration_ms;
            }
            break;
        }
    }
    QList<SummaryLine> lines;
    for (auto& [key, g] : groups) {
        const int finished = g.line.passed + g.line.failed;
        // The mean counts passed and failed rows only: passes of 1000 and 1200 ms and a failure of
        // 800 ms give 3000 / 3 = 1000 ms; a group with none finished gets 0.
        g.line.mean_cycle_ms = finished ? g.finished_ms / finished : 0;
        lines << g.line;
    }
    return lines;
}

QDateTime start_of_today_utc()
{
    // Local midnight of today, as a UTC time.
    return QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime).toUTC();
}
