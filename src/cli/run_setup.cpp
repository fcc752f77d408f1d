// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run_setup.h"

#include <QFileInfo>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/output_lines.h"
#include "cli/port_selection.h"
#include "cli/record_opening.h"
#include "protocol/operator_texts.h"

namespace {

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
    QString error;
    std::optional<KeyInput> input = read_key_input(options.key_file, error);
    if (!input) {
        err.line(error);
        return std::nullopt;
    }
    const KeyKind kind = *options.kind;
    const KeyVerdict verdict = check_key_input(*input, kind);
    if (verdict.passed) {
        (kind == KeyKind::kirn ? input->kirn_keys : input->olva_keys) = verdict.keys;
        return input;
    }
    if (check_keys(input->text, kind == KeyKind::kirn ? kirn_key_max : olva_key_max).passed) {
        // The check passed but found no key: a file with nothing to send.
        err.line(no_file_text());
        err.error(verdict.failure_lines.first());
        return std::nullopt;
    }
    err.lines(verdict.failure_lines);
    return std::nullopt;
}

} // namespace

std::optional<RunSetup> prepare_run(const CliOptions& options, const CliEnvironment& env, OutputLines& err,
                                    ExitStatus& status)
{
    RunSetup setup;
    status = ExitStatus::bad_input;
    if (options.command == CliCommand::load || options.command == CliCommand::burn) {
        setup.keys = checked_keys(options, err);
        if (!setup.keys)
            return std::nullopt;
    }
    if (options.command == CliCommand::update &&
        (!readable_file(options.firmware, QStringLiteral("firmware"), err) ||
         (!options.avrdude_conf.isEmpty() &&
          !readable_file(options.avrdude_conf, QStringLiteral("avrdude configuration"), err))))
        return std::nullopt;

    setup.identity = run_identity(options.station, options.operator_name);
    if (!options.record.isEmpty()) {
        RecordSettings settings;
        settings.busy_bound_ms = env.timing.record_busy_bound;
        settings.reconnect_interval_ms = env.timing.record_reconnect_interval;
        settings.spool_folder = env.spool_folder;
        QString error;
        setup.record = open_run_record(options.record, settings, env.interrupts, err, error);
        if (!setup.record) {
            err.error(error);
            return std::nullopt;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    setup.trace_to_err = options.trace == QLatin1String("-");
    if (setup.trace_to_err) {
        setup.trace = std::make_unique<WireTrace>(err.stream(), start);
    } else if (!options.trace.isEmpty()) {
        setup.trace_file = std::make_unique<QFile>(options.trace);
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
        choice = choose_ports(options.ports, env.survey_ports);
    } catch (const std::exception& error) {
        choice.status = ExitStatus::no_usable_port;
        choice.errors << QString::fromStdString(error.what());
    }
    if (choice.ports.isEmpty()) {
        for (const QString& line : choice.errors)
            err.error(line);
        status = choice.status;
        return std::nullopt;
    }
    setup.ports = choice.ports;
    status = ExitStatus::success;
    return setup;
}
