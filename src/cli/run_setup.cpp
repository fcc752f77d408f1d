// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run_setup.h"

#include <QFileInfo>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/output_lines.h"
#include "cli/port_selection.h"
#include "cli/record_opening.h"
#include "protocol/operator_texts.h"
#include "record/record.h"

namespace {

// Directories and unreadable files both fail, with the message naming what the file is for.
bool readable_file(const QString& path, const QString& what, OutputLines& err)
{
    const QFileInfo info(path);
    if (info.isFile() && info.isReadable())
        return true;
    err.error(QStringLiteral("cannot read the %1 %2").arg(what, path));
    return false;
}

// The key file of a load or a burn, read and checked for its --kind before
// any port is touched. The chip on the board never decides: a file of small
// numbers passes either kind's check.
std::optional<KeyInput> checked_keys(const CliOptions& options, OutputLines& err)
{
    // A read failure is printed as a plain line, not an error line.
    QString error;
    std::optional<KeyInput> input = read_key_input(options.key_file, error);
    if (!input) {
        err.line(error);
        return std::nullopt;
    }
    // Expects --kind to hold a value; this path is reached only for load or burn without a job.
    const KeyKind kind = *options.kind;
    const KeyVerdict verdict = check_key_input(*input, kind);
    if (verdict.passed) {
        (kind == KeyKind::kirn ? input->kirn_keys : input->olva_keys) = verdict.keys;
        return input;
    }
    // The raw text is checked against the kind's limit. If it passes, the file held no key, so one
    // short message replaces the full list of failures.
    if (check_keys(input->text, kind == KeyKind::kirn ? kirn_key_max : olva_key_max).passed) {
        // The check passed but found no key: a file with nothing to send.
        err.line(no_file_text());
        err.error(verdict.failure_lines.first());
        return std::nullopt;
    }
    err.lines(verdict.failure_lines);
    return std::nullopt;
}

// The job of a production run, read and checked before any port is touched or
// the record opened. Its quota is counted in the record, which only a
// database can do across stations.
std::optional<JobFile> checked_job(const CliOptions& options, OutputLines& err)
{
    QString error;
    std::optional<JobFile> job = read_job_file(options.job_file, error);
    if (!job) {
        err.error(error);
        return std::nullopt;
    }
    // A quota of 0 means nothing needs counting, so any record or none will do.
    const int quota = job->job.quota;
    if (quota == 0)
        return job;
    // A target of no known kind is refused as the record opens.
    if (!options.record.isEmpty() && record_kind(options.record) != RecordKind::csv)
        return job;
    // With a quota of 500 and --record run.csv, the message adds that a CSV file cannot count
    // them. Without --record it only asks for a database.
    err.error(QStringLiteral("the job %1 stops at a quota of %2 passed chips, counted in the record%3: give a "
                             "database --record (an .sqlite or .db file, or a postgresql:// URL)")
                  .arg(options.job_file, QString::number(quota),
                       options.record.isEmpty() ? QString() : QStringLiteral("; a CSV file cannot count them")));
    return std::nullopt;
}

} // namespace

// Each step runs in the order the header gives and stops at the first failure. Every failure
// before the port choice reports bad input.
std::optional<RunSetup> prepare_run(const CliOptions& options, const CliEnvironment& env, OutputLines& err,
                                    ExitStatus& status)
{
    RunSetup setup;
    status = ExitStatus::bad_input;
    // A burn with a job takes both its kind and its keys from the job, so --kind is not read.
    if (options.command == CliCommand::burn && !options.job_file.isEmpty()) {
        setup.job = checked_job(options, err);
        if (!setup.job)
            return std::nullopt;
        setup.kind = setup.job->job.kind;
        setup.keys = job_key_input(*setup.job);
    } else if (options.command == CliCommand::load || options.command == CliCommand::burn) {
        setup.kind = *options.kind;
        setup.keys = checked_keys(options, err);
        if (!setup.keys)
            return std::nullopt;
    }
    // Update needs a readable firmware file. The avrdude configuration is checked only when one is
    // given.
    if (options.command == CliCommand::update &&
        (!readable_file(options.firmware, QStringLiteral("firmware"), err) ||
         (!options.avrdude_conf.isEmpty() &&
          !readable_file(options.avrdude_conf, QStringLiteral("avrdude configuration"), err))))
        return std::nullopt;

    setup.identity = run_identity(options.station, options.operator_name);
    if (setup.job)
        name_job(setup.identity, *setup.job);
    if (!options.record.isEmpty()) {
        RecordSettings settings;
        settings.busy_bound_ms = env.timing.record_busy_bound;
        settings.reconnect_interval_ms = env.timing.record_reconnect_interval;
        settings.spool_folder = env.spool_folder;
        QString error;
        // The record opens before the trace and the ports. A later failure drops the setup, and
        // with it the record.
        setup.record = open_run_record(options.record, settings, env.interrupts, err, error);
        if (!setup.record) {
            err.error(error);
            return std::nullopt;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    // A trace of "-" goes to the error stream; any other non-empty value names a file.
    setup.trace_to_err = options.trace == QLatin1String("-");
    if (setup.trace_to_err) {
        setup.trace = std::make_unique<WireTrace>(err.stream(), start);
    } else if (!options.trace.isEmpty()) {
        setup.trace_file = std::make_unique<QFile>(options.trace);
        // The trace file is appended to unbuffered, so each write reaches the file as it is made.
        if (!setup.trace_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            err.error(QStringLiteral("cannot open the trace %1 for appending: %2")
                          .arg(options.trace, setup.trace_file->errorString()));
            return std::nullopt;
        }
        setup.trace_stream = std::make_unique<SharedStream>(*setup.trace_file);
        setup.trace = std::make_unique<WireTrace>(*setup.trace_stream, start);
    }

    PortChoice choice;
    try {
        // An exception from the port survey becomes a no_usable_port failure with its message.
        choice = choose_ports(options.ports, env.survey_ports);
    } catch (const std::exception& error) {
        choice.status = ExitStatus::no_usable_port;
        choice.errors << QString::fromStdString(error.what());
    }
    // With no ports, the errors are printed and the port choice's own status is returned.
    if (choice.ports.isEmpty()) {
        for (const QString& line : choice.errors)
            err.error(line);
        status = choice.status;
        return std::nullopt;
    }
    setup.ports = choice.ports;
    // Success is set only once every step has passed.
    status = ExitStatus::success;
    return setup;
}
