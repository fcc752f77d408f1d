#include "cli/cli_run.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include "cli/cli_options.h"
#include "cli/key_input.h"
#include "cli/outcome_report.h"
#include "cli/port_run.h"
#include "cli/progress_board.h"
#include "cli/run_record.h"
#include "cli/shared_stream.h"
#include "cli/wire_trace.h"
#include "link/diagnostics.h"
#include "link/serial_link.h"
#include "link/tool_run.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"

namespace {

const QString program_prefix = QStringLiteral("vostrel-cli: ");

// Lines to one of the process's streams, in UTF-8 whatever the locale.
class Lines {
public:
    explicit Lines(SharedStream& stream) : stream_(stream) {}
    void line(const QString& text) { stream_.write(text.toUtf8() + '\n'); }
    void lines(const QStringList& texts)
    {
        for (const QString& text : texts)
            line(text);
    }
    void error(const QString& text) { line(program_prefix + text); }

    SharedStream& stream() { return stream_; }

private:
    SharedStream& stream_;
};

int status_code(ExitStatus status)
{
    return static_cast<int>(status);
}

int run_ports(const CliOptions& options, const CliEnvironment& env, Lines& out, Lines& err)
{
    QList<PortSurvey> surveys;
    try {
        surveys = env.survey_ports();
    } catch (const std::exception& error) {
        err.error(QString::fromStdString(error.what()));
        return status_code(ExitStatus::no_usable_port);
    }
    int width = 0;
    bool any_usable = false;
    for (const PortSurvey& s : surveys) {
        width = qMax(width, s.verdict.port.size());
        any_usable = any_usable || (!s.placeholder && s.verdict.state == PortState::usable);
    }
    for (const PortSurvey& s : surveys)
        out.line(options.json ? QString::fromUtf8(QJsonDocument(survey_json(s)).toJson(QJsonDocument::Compact))
                              : survey_line(s, width));
    if (surveys.isEmpty())
        err.error(QStringLiteral("the port scan found no candidate port"));
    else if (!any_usable)
        err.error(QStringLiteral("no usable port"));
    return status_code(any_usable ? ExitStatus::success : ExitStatus::no_usable_port);
}

int run_check(const CliOptions& options, Lines& out, Lines& err)
{
    QString error;
    const std::optional<KeyInput> input = read_key_input(options.key_file, error);
    if (!input) {
        err.line(error);
        return status_code(ExitStatus::bad_input);
    }
    const KeyVerdict verdict = check_key_input(*input, options.kind);
    if (options.json) {
        const QJsonObject o{{QStringLiteral("key_file"), input->absolute_path},
                            {QStringLiteral("key_file_sha256"), QString::fromLatin1(input->sha256_hex)},
                            {QStringLiteral("kind"), key_kind_name(options.kind)},
                            {QStringLiteral("passed"), verdict.passed},
                            {QStringLiteral("keys"), verdict.passed ? verdict.keys.size() : 0},
                            {QStringLiteral("message"), verdict.failure_lines.join(QLatin1Char('\n'))}};
        out.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    if (!verdict.passed) {
        err.lines(verdict.failure_lines);
        return status_code(ExitStatus::bad_input);
    }
    if (!options.json)
        out.line(QStringLiteral("%1: passes the %2 key check (%3 keys)")
                     .arg(options.key_file, key_kind_name(options.kind))
                     .arg(verdict.keys.size()));
    return status_code(ExitStatus::success);
}

// The key file of a load or a burn, read and checked before any port is touched.
std::optional<KeyInput> key_input_for(const CliOptions& options, Lines& err)
{
    QString error;
    std::optional<KeyInput> input = read_key_input(options.key_file, error);
    if (!input) {
        err.line(error);
        return std::nullopt;
    }
    // The OLVA check admits every key the KIRN check admits, so a file it
    // refuses suits no chip; the chip's own check follows its identification.
    const KeyVerdict verdict = check_key_input(*input, KeyKind::olva);
    if (!verdict.passed) {
        if (options.command == CliCommand::burn)
            err.error(QStringLiteral("%1 fails the key check of either chip kind; the OLVA check says:")
                          .arg(options.key_file));
        err.lines(verdict.failure_lines);
        return std::nullopt;
    }
    if (verdict.keys.isEmpty()) {
        err.line(no_file_text());
        err.error(QStringLiteral("%1 holds no key").arg(options.key_file));
        return std::nullopt;
    }
    input->olva_keys = verdict.keys;
    return input;
}

bool readable_file(const QString& path, const QString& what, Lines& err)
{
    const QFileInfo info(path);
    if (info.isFile() && info.isReadable())
        return true;
    err.error(QStringLiteral("cannot read the %1 %2").arg(what, path));
    return false;
}

// A port's diagnostic lines, shown with its progress on standard error when
// asked for (--verbose), else dropped: the window's own details, in Russian,
// are no result.
class PortDiagnostics : public DiagnosticSink {
public:
    PortDiagnostics(ProgressBoard& board, int port_index, bool shown) : board_(board), index_(port_index), shown_(shown)
    {
    }
    void diagnostic(const QString& line) override
    {
        if (shown_)
            board_.note(index_, line);
    }

private:
    ProgressBoard& board_;
    const int index_;
    const bool shown_;
};

// Hands each port's outcome to the main thread under a standard mutex, which
// ThreadSanitizer sees, rather than through QThread::wait() alone.
struct Finished {
    std::mutex mutex;
    std::condition_variable all_done;
    int count = 0;
    QList<PortOutcome> outcomes;
};

int run_device_command(const CliOptions& options, const CliEnvironment& env, Lines& out, Lines& err)
{
    std::optional<KeyInput> keys;
    if (options.command == CliCommand::load || options.command == CliCommand::burn) {
        keys = key_input_for(options, err);
        if (!keys)
            return status_code(ExitStatus::bad_input);
    }
    if (options.command == CliCommand::update) {
        if (!readable_file(options.firmware, QStringLiteral("firmware"), err) ||
            (!options.avrdude_conf.isEmpty() &&
             !readable_file(options.avrdude_conf, QStringLiteral("avrdude configuration"), err)))
            return status_code(ExitStatus::bad_input);
    }

    std::unique_ptr<RunRecord> record;
    if (!options.record.isEmpty()) {
        QString error;
        record = RunRecord::open(options.record, error);
        if (!record) {
            err.error(error);
            return status_code(ExitStatus::bad_input);
        }
    }
    const bool trace_to_err = options.trace == QLatin1String("-");
    QFile trace_file(trace_to_err ? QString() : options.trace);
    SharedStream trace_stream(trace_file);
    std::unique_ptr<WireTrace> trace;
    const auto start = std::chrono::steady_clock::now();
    if (trace_to_err) {
        trace = std::make_unique<WireTrace>(err.stream(), start);
    } else if (!options.trace.isEmpty()) {
        if (!trace_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            err.error(QStringLiteral("cannot open the trace %1 for appending: %2")
                          .arg(options.trace, trace_file.errorString()));
            return status_code(ExitStatus::bad_input);
        }
        trace = std::make_unique<WireTrace>(trace_stream, start);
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
        return status_code(choice.status);
    }

    const int count = choice.ports.size();
    // A bar redrawn in place would tear the trace lines that share its stream.
    const std::unique_ptr<ProgressBoard> board =
        make_progress_board(err.stream(), env.err_is_terminal && !trace_to_err, choice.ports);
    const QString command = command_name(options.command);
    const KeyInput* key_input = keys ? &*keys : nullptr;
    Finished finished;
    for (int i = 0; i < count; ++i)
        finished.outcomes << PortOutcome();
    std::atomic<bool> record_failed{false};

    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        PortJob job;
        job.command = options.command;
        job.port = choice.ports.at(i);
        job.prin_level = options.prin_level;
        job.keys = keys;
        job.firmware = options.firmware;
        job.avrdude_conf = options.avrdude_conf;
        threads.emplace_back(QThread::create([&, i, job] {
            PortDiagnostics diagnostics(*board, i, options.verbose);
            PortOutcome outcome =
                run_port_job(job, env.timing, env.tool_runner, trace.get(), diagnostics,
                             [&, i](const QString& phase, int percent) { board->update(i, phase, percent); });
            if (record && !record->append(command, outcome, key_input))
                record_failed = true;
            board->finish(i, outcome);
            std::lock_guard<std::mutex> lock(finished.mutex);
            finished.outcomes[i] = std::move(outcome);
            ++finished.count;
            finished.all_done.notify_all();
        }));
        threads.back()->start();
    }
    {
        std::unique_lock<std::mutex> lock(finished.mutex);
        if (!finished.all_done.wait_for(lock, std::chrono::milliseconds(run_bound_ms(env.timing)),
                                        [&] { return finished.count == count; })) {
            // Every wait inside a run is bounded; getting here is a fault of
            // the tool, and a thread stuck in the serial layer cannot be joined.
            err.error(QStringLiteral("a port's run outlasted every bound (%1 s); giving up")
                          .arg(run_bound_ms(env.timing) / 1000));
            std::_Exit(status_code(ExitStatus::programmer_failed));
        }
    }
    for (const auto& thread : threads)
        thread->wait();
    board->close();

    ExitStatus status = ExitStatus::success;
    const QList<PortOutcome>& outcomes = finished.outcomes;
    for (const PortOutcome& outcome : outcomes) {
        status = worse_status(status, reason_status(outcome.reason));
        if (options.json) {
            out.line(QString::fromUtf8(
                QJsonDocument(outcome_json(command, outcome, key_input)).toJson(QJsonDocument::Compact)));
        } else {
            const QString prefix = count > 1 ? outcome.port + QStringLiteral(": ") : QString();
            for (const QString& line : outcome.lines)
                out.line(prefix + line);
            if (outcome.succeeded() && !outcome.message.isEmpty())
                out.line(prefix + outcome.message);
        }
        if (!outcome.succeeded()) {
            err.error(outcome.port + QStringLiteral(": ") + outcome.message);
            for (const QString& line : outcome.details)
                err.line(QStringLiteral("  ") + line);
        }
    }
    if (count > 1)
        (options.json ? err : out).lines(summary_table(outcomes));
    if (record_failed) {
        err.error(QStringLiteral("could not append to the record %1").arg(options.record));
        status = worse_status(status, ExitStatus::bad_input);
    }
    if (trace && !trace->healthy()) {
        err.error(QStringLiteral("could not write the whole trace to %1").arg(options.trace));
        status = worse_status(status, ExitStatus::bad_input);
    }
    return status_code(status);
}

int run_command(const CliOptions& options, const CliEnvironment& env, Lines& out, Lines& err)
{
    switch (options.command) {
    case CliCommand::ports:
        return run_ports(options, env, out, err);
    case CliCommand::check:
        return run_check(options, out, err);
    case CliCommand::identify:
    case CliCommand::version:
    case CliCommand::load:
    case CliCommand::burn:
    case CliCommand::prin:
    case CliCommand::update:
        break;
    }
    return run_device_command(options, env, out, err);
}

} // namespace

int run_bound_ms(const Timing& t)
{
    // The write bound per byte written (370 at most at once), the reap after a
    // killed avrdude, and slack for thread start-up.
    const int writes = SerialLink::write_bound_ms * 380;
    const int gate = t.settle_wait + t.version_skip_bound + 8 * t.gate_read_timeout;
    const int port = t.settle_wait + 2 * t.reply_bound + 2 * t.port_read_timeout;
    const int exchange = 3 * (t.reply_bound + t.port_read_timeout);
    const int follow = t.burn_follow_bound + t.port_read_timeout;
    const int update = t.settle_wait + t.reply_bound + t.update_read_timeout + t.tool_run_bound + tool_reap_bound_ms;
    return gate + port + exchange + follow + update + writes + 30000;
}

int run_cli(const QStringList& arguments, const CliEnvironment& env)
{
    SharedStream out_stream(*env.out);
    SharedStream err_stream(*env.err);
    Lines out(out_stream);
    Lines err(err_stream);
    const ParsedCommandLine parsed = parse_command_line(arguments);
    switch (parsed.action) {
    case ParsedCommandLine::Action::help:
        out.line(usage_text().chopped(1));
        return status_code(ExitStatus::success);
    case ParsedCommandLine::Action::version:
        out.line(QStringLiteral("vostrel-cli " VOSTREL_VERSION));
        return status_code(ExitStatus::success);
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
        return status_code(worse_status(static_cast<ExitStatus>(status), ExitStatus::bad_input));
    }
    return status;
}
