// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/job_command.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cli_options.h"
#include "cli/counted.h"
#include "cli/exit_status.h"
#include "cli/output_lines.h"
#include "production/job_file.h"

namespace {

int status_code(ExitStatus status)
{
    return static_cast<int>(status);
}

// E.g. "1 key" or "250 keys".
QString keys_text(const Job& job)
{
    return counted(job.keys.size(), QStringLiteral("key"), QStringLiteral("keys"));
}

// The key file is checked as `check` checks it, with the same lines when it fails.
int create_job(const CliOptions& options, OutputLines& out, OutputLines& err)
{
    QString error;
    const std::optional<KeyInput> input = read_key_input(options.key_file, error);
    if (!input) {
        err.line(error);
        err.error(QStringLiteral("no job was written"));
        return status_code(ExitStatus::bad_input);
    }
    const KeyVerdict verdict = check_key_input(*input, *options.kind);
    if (!verdict.passed) {
        err.lines(verdict.failure_lines);
        err.error(QStringLiteral("no job was written"));
        return status_code(ExitStatus::bad_input);
    }
    Job job;
    // Only the keys that passed the check go into the job, with lot, quota and label taken
    // straight from the options.
    job.kind = *options.kind;
    job.keys = verdict.keys;
    job.lot = options.job_lot;
    job.quota = options.job_quota;
    job.label = options.job_label;
    QByteArray sha256_hex;
    if (!write_job_file(options.job_output, job, sha256_hex, error)) {
        err.error(error);
        return status_code(ExitStatus::bad_input);
    }
    // The SHA-256 is shown both as its first 12 hex characters and in full.
    out.line(QStringLiteral("%1: a %2 job of %3, SHA-256 %4 (%5)")
                 .arg(options.job_output, key_kind_name(job.kind), keys_text(job),
                      QString::fromLatin1(sha256_hex.left(12)), QString::fromLatin1(sha256_hex)));
    return status_code(ExitStatus::success);
}

// Shows an empty lot or label as "-" in the plain listing.
QString or_none(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Reads and validates a job file, then prints it as one compact JSON object or as aligned "name:
// value" lines. A file that cannot be read writes nothing to standard output.
int show_job(const CliOptions& options, OutputLines& out, OutputLines& err)
{
    QString error;
    const std::optional<JobFile> file = read_job_file(options.job_file, error);
    if (!file) {
        err.error(error);
        return status_code(ExitStatus::bad_input);
    }
    const Job& job = file->job;
    if (options.json) {
        const QJsonObject o{{QStringLiteral("job"), file->absolute_path},
                            {QStringLiteral("sha256"), QString::fromLatin1(file->sha256_hex)},
                            {QStringLiteral("sha256_short"), job_short_hash(*file)},
                            {QStringLiteral("schema_version"), job_schema_version},
                            {QStringLiteral("kind"), key_kind_name(job.kind)},
                            {QStringLiteral("keys"), job.keys.size()},
                            {QStringLiteral("lot"), job.lot},
                            {QStringLiteral("quota"), job.quota > 0 ? QJsonValue(job.quota) : QJsonValue()},
                            {QStringLiteral("label"), job.label}};
        out.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        return status_code(ExitStatus::success);
    }
    out.line(QStringLiteral("job:            %1").arg(file->absolute_path));
    out.line(
        QStringLiteral("SHA-256:        %1 (%2)").arg(job_short_hash(*file), QString::fromLatin1(file->sha256_hex)));
    out.line(QStringLiteral("schema version: %1").arg(job_schema_version));
    out.line(QStringLiteral("chip kind:      %1, %2").arg(key_kind_name(job.kind), keys_text(job)));
    out.line(QStringLiteral("lot:            %1").arg(or_none(job.lot)));
    out.line(QStringLiteral("quota:          %1")
                 .arg(job.quota > 0 ? counted(job.quota, QStringLiteral("chip"), QStringLiteral("chips"))
                                    : QStringLiteral("none")));
    out.line(QStringLiteral("label:          %1").arg(or_none(job.label)));
    return status_code(ExitStatus::success);
}

} // namespace

int run_job(const CliOptions& options, OutputLines& out, OutputLines& err)
{
    // Any action other than create is treated as show.
    return options.job_action == JobAction::create ? create_job(options, out, err) : show_job(options, out, err);
}
