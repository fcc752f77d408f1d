// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_run.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cli_options.h"
#include "cli/counted.h"
#include "cli/device_run.h"
#include "cli/interrupts.h"
#include "cli/job_command.h"
#include "cli/output_lines.h"
#include "cli/production_run.h"
#include "cli/record_query.h"
#include "cli/serve_command.h"
#include "link/serial_link.h"
#include "link/tool_run.h"
#include "production/key_input.h"
#include "production/shared_stream.h"

namespace {

// Prefix every error line from this file starts with, so a script can tell them apart from the
// programmers' own text.
const QString program_prefix = QStringLiteral("vostrel-cli: ");

int status_code(ExitStatus status)
{
    return static_cast<int>(status);
}

// Lists the surveyed candidate ports, one line or one compact JSON object each. The exit status is
// success only when at least one real (non-placeholder) port is usable, so an empty or
// all-unusable scan ends with no_usable_port.
int run_ports(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err)
{
    QList<PortSurvey> surveys;
    try {
        // A scan that throws is reported with its message and counts as finding no usable port.
        surveys = env.survey_ports();
    } catch (const std::exception& error) {
        err.error(QString::fromStdString(error.what()));
        return status_code(ExitStatus::no_usable_port);
    }
    // Widest port name, used so survey_line can pad every row to one column; e.g. names of 12 and
    // 20 characters give a width of 20.
    int width = 0;
    bool any_usable = false;
    for (const PortSurvey& s : surveys) {
        width = qMax(width, s.verdict.port.size());
        // A placeholder entry is printed but never makes the run succeed, even when its state
        // reads usable.
        any_usable = any_usable || (!s.placeholder && s.verdict.state == PortState::usable);
    }
    for (const PortSurvey& s : surveys)
        out.line(options.json ? QString::fromUtf8(QJsonDocument(survey_json(s)).toJson(QJsonDocument::Compact))
                              : survey_line(s, width));
    // The two error lines tell apart a scan that found nothing from one whose finds were all
    // unusable.
    if (surveys.isEmpty())
        err.error(QStringLiteral("the port scan found no candidate port"));
    else if (!any_usable)
        err.error(QStringLiteral("no usable port"));
    return status_code(any_usable ? ExitStatus::success : ExitStatus::no_usable_port);
}

// Reads the key file, checks it against the chosen kind and reports the verdict. The JSON line is
// written whether or not the check passes, while the failure lines still go to standard error.
int run_check(const CliOptions& options, OutputLines& out, OutputLines& err)
{
    QString error;
    const std::optional<KeyInput> input = read_key_input(options.key_file, error);
    if (!input) {
        err.line(error);
        return status_code(ExitStatus::bad_input);
    }
    // Assumes the parser set a kind for check; the optional is read without a test.
    const KeyKind kind = *options.kind;
    const KeyVerdict verdict = check_key_input(*input, kind);
    // In the JSON form, keys is 0 for a failed check and message joins the failure lines with
    // newlines (empty on a pass).
    if (options.json) {
        const QJsonObject o{{QStringLiteral("key_file"), input->absolute_path},
                            {QStringLiteral("key_file_sha256"), QString::fromLatin1(input->sha256_hex)},
                            {QStringLiteral("kind"), key_kind_name(kind)},
                            {QStringLiteral("passed"), verdict.passed},
                            {QStringLiteral("keys"), verdict.passed ? verdict.keys.size() : 0},
                            {QStringLiteral("message"), verdict.failure_lines.join(QLatin1Char('\n'))}};
        out.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    if (!verdict.passed) {
        err.lines(verdict.failure_lines);
        return status_code(ExitStatus::bad_input);
    }
    // The plain success line, e.g. "keys.txt: passes the KIRN key check (3 keys)".
    if (!options.json)
        out.line(QStringLiteral("%1: passes the %2 key check (%3)")
                     .arg(options.key_file, key_kind_name(kind),
                          counted(verdict.keys.size(), QStringLiteral("key"), QStringLiteral("keys"))));
    return status_code(ExitStatus::success);
}

// Routes a parsed command to its runner; anything not handled here, including burn without --auto,
// goes to run_device_command.
int run_command(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err)
{
    // Only a run on programmers has something to finish or record when it is interrupted.
    if (env.interrupts && (options.command == CliCommand::ports || options.command == CliCommand::check ||
                           options.command == CliCommand::record || options.command == CliCommand::job))
        env.interrupts->end_at_once();
    // serve is not in the list above, so its signals stay events for it to handle.
    switch (options.command) {
    case CliCommand::ports:
        return run_ports(options, env, out, err);
    case CliCommand::check:
        return run_check(options, out, err);
    case CliCommand::record:
        return run_record_query(options, env, out, err);
    case CliCommand::job:
        return run_job(options, out, err);
    case CliCommand::serve:
        return run_serve(options, env, out, err);
    case CliCommand::burn:
        if (options.automatic)
            return run_production(options, env, out, err);
        break;
    case CliCommand::identify:
    case CliCommand::version:
    case CliCommand::load:
    case CliCommand::prin:
    case CliCommand::update:
        break;
    }
    return run_device_command(options, env, out, err);
}

} // namespace

// Sums every wait one port's run may go through, in milliseconds, plus 30 s of slack, giving the
// bound the waiting thread uses before it gives up. For example, a write bound of 10 ms alone
// contributes 3800 ms through writes.
int run_bound_ms(const Timing& t)
{
    // The write bound per byte written (370 at most at once), the reap after a
    // killed avrdude, and slack for thread start-up.
    const int writes = SerialLink::write_bound_ms * 380;
    // Gate reads allow up to eight read timeouts after the settle wait and the version skip.
    const int gate = t.settle_wait + t.version_skip_bound + 8 * t.gate_read_timeout;
    const int port = t.settle_wait + 2 * t.reply_bound + 2 * t.port_read_timeout;
    const int exchange = 3 * (t.reply_bound + t.port_read_timeout);
    const int follow = t.burn_follow_bound + t.port_read_timeout;
    const int update = t.settle_wait + t.reply_bound + t.update_read_timeout + t.tool_run_bound + tool_reap_bound_ms;
    return gate + port + exchange + follow + update + writes + 30000;
}

// Parses the arguments, answers help, version and usage errors at once, else runs the command.
// Both streams go through SharedStream so that a failed write to standard output can be detected
// afterwards.
int run_cli(const QStringList& arguments, const CliEnvironment& env)
{
    SharedStream out_stream(*env.out);
    SharedStream err_stream(*env.err);
    OutputLines out(out_stream);
    OutputLines err(err_stream);
    const ParsedCommandLine parsed = parse_command_line(arguments);
    switch (parsed.action) {
    case ParsedCommandLine::Action::help:
        out.line(usage_text().chopped(1));
        return status_code(ExitStatus::success);
    case ParsedCommandLine::Action::version:
        out.line(QStringLiteral("vostrel-cli " VOSTREL_VERSION));
        return status_code(ExitStatus::success);
    // A usage error always exits with bad_input, after the error and the hint line.
    case ParsedCommandLine::Action::usage_error:
        err.error(parsed.error);
        err.line(usage_hint());
        return status_code(ExitStatus::bad_input);
    case ParsedCommandLine::Action::run:
        break;
    }
    const int status = run_command(parsed.options, env, out, err);
    // Results that never reached standard output (a full disk, a closed pipe)
    // are no success, whatever the programmers did.
    if (!out_stream.all_written()) {
        err.error(QStringLiteral("could not write the results to standard output"));
        // E.g. programmer_failed becomes bad_input here, and interrupted stays. A status of 143
        // from a signal is no enum value, so rank gives it 3 like bad_input and, being the first
        // argument, it is kept.
        return status_code(worse_status(static_cast<ExitStatus>(status), ExitStatus::bad_input));
    }
    return status;
}
