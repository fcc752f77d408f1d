// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/device_run.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <QJsonDocument>
#include <QThread>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/counted.h"
#include "cli/exit_status.h"
#include "cli/outcome_report.h"
#include "cli/output_lines.h"
#include "cli/port_run.h"
#include "cli/progress_board.h"
#include "cli/record_closer.h"
#include "cli/run_setup.h"
#include "cli/run_waiter.h"
#include "link/diagnostics.h"
#include "production/lane.h"
#include "production/record_rows.h"
#include "production/unfinished_burns.h"

namespace {

int status_code(ExitStatus status)
{
    return static_cast<int>(status);
}

// A port's diagnostic lines, shown with its progress on standard error when
// asked for (--verbose), else dropped: the window's own details, in Russian,
// are no result.
class PortDiagnostics : public DiagnosticSink {
public:
    // shown_ is fixed from --verbose at construction; when false every diagnostic line is dropped.
    PortDiagnostics(ProgressBoard& board, const QString& port, bool shown) : board_(board), port_(port), shown_(shown)
    {
    }
    void diagnostic(const QString& line) override
    {
        // Each line is prefixed with its port, since several ports' notes share the one progress
        // board.
        if (shown_)
            board_.note(port_ + QStringLiteral(": ") + line);
    }

private:
    ProgressBoard& board_;
    const QString port_;
    const bool shown_;
};

// One port's row of the record: a burn's is begun before its first byte and
// ended after, any other command's written once it has ended.
class PortRecording {
public:
    // A null record means no --record was given; then every call is a no-op that reports success.
    PortRecording(Record* record, const RunIdentity& identity, const QString& command, const KeyInput* keys)
        : record_(record), identity_(identity), command_(command), keys_(keys)
    {
    }

    // Called just before a burn's first byte. It first closes any earlier unfinished burn rows for
    // this identity and the chip's serial number (empty when no report came yet). If any such row
    // is returned, the burn is refused. Otherwise a row marked started is begun, and its id is
    // kept for end(). A record error becomes a record_failed port failure, so nothing is burnt
    // without its row.
    void burn_starting(const PortOutcome& so_far)
    {
        if (!record_)
            return;
        try {
            const QList<StoredRow> unfinished = close_unfinished_burns(
                *record_, identity_,
                so_far.report ? serial_number_text(so_far.report->hardware_serial_number).value_or(QString())
                              : QString());
            // An earlier burn left unfinished blocks this one; the message lists those rows.
            if (!unfinished.isEmpty())
                throw PortFailure(PortReason::earlier_burn_unfinished,
                                  QStringLiteral("nothing was sent: ") + unfinished_burns_text(unfinished));
            begun_ = record_->begin(record_row(identity_, command_, so_far, keys_, RecordResult::started));
        } catch (const RecordError& error) {
            throw PortFailure(PortReason::record_failed,
                              QStringLiteral("the burn's row could not be written, so nothing was burnt: ") +
                                  error.text());
        }
    }

    // False, with the reason, when the row could not be written.
    bool end(const PortOutcome& outcome, QString& error)
    {
        if (!record_)
            return true;
        // The final result is passed or failed only; a started row is always overwritten by one of
        // them.
        const RecordResult result = outcome.succeeded() ? RecordResult::passed : RecordResult::failed;
        try {
            const RecordRow row = record_row(identity_, command_, outcome, keys_, result);
            // A burn finishes the row it began; any other command appends its single row now. A
            // run that ended because the record failed gets no appended row.
            if (begun_)
                record_->finish(*begun_, row);
            else if (outcome.reason != PortReason::record_failed)
                record_->append(row);
            return true;
        } catch (const RecordError& e) {
            error = e.text();
            return false;
        }
    }

private:
    Record* record_;
    // Held by reference: the identity lives in the run setup, which outlives every port thread.
    const RunIdentity& identity_;
    const QString command_;
    const KeyInput* keys_;
    // Set only once burn_starting has written its started row; empty for every other command.
    std::optional<Record::RowId> begun_;
};

} // namespace

// Prepares the run, starts one thread per port, waits for all of them within run_bound_ms while
// turning signals into wind-down or stop requests, then prints each outcome in port order and
// folds the statuses into one exit status.
int run_device_command(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err)
{
    ExitStatus setup_status = ExitStatus::success;
    // On failure prepare_run has already reported why and set setup_status.
    std::optional<RunSetup> setup = prepare_run(options, env, err, setup_status);
    if (!setup)
        return status_code(setup_status);
    // Created before any thread so it can close the record on every return path below.
    RecordCloser record_closer(setup->record, err, env.timing.record_busy_bound, env.interrupts);

    const int count = setup->ports.size();
    // A bar redrawn in place would tear the trace lines that share its stream.
    const std::unique_ptr<ProgressBoard> board =
        make_progress_board(err.stream(), env.err_is_terminal && !setup->trace_to_err, setup->ports, env.err_columns);
    const QString command = command_name(options.command);
    // Points into setup, so it stays valid for as long as the threads run.
    const KeyInput* key_input = setup->keys ? &*setup->keys : nullptr;

    std::vector<std::unique_ptr<Lane>> lanes;
    for (const QString& port : setup->ports)
        lanes.push_back(std::make_unique<Lane>(port));
    // Each lane writes its own element, and the waiting thread reads them all after the last lane's end.
    std::vector<PortOutcome> outcomes(static_cast<std::size_t>(count));
    std::vector<QString> record_errors(static_cast<std::size_t>(count));
    RunWaiter waiter(count);

    // QThreads are kept in the vector so they can all be joined after the wait.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        PortJob job;
        job.command = options.command;
        job.port = setup->ports.at(i);
        job.prin_level = options.prin_level;
        job.keys = setup->keys;
        job.kind = options.kind;
        job.firmware = options.firmware;
        job.avrdude_conf = options.avrdude_conf;
        // job is copied into each thread, i is taken by value, and everything else is captured by
        // reference. That is sound only because every thread is joined, or the process exits,
        // before this function returns.
        threads.emplace_back(QThread::create([&, i, job] {
            PortDiagnostics diagnostics(*board, setup->ports.at(i), options.verbose);
            PortRecording recording(setup->record.get(), setup->identity, command, key_input);
            PortOutcome outcome = run_port_job(
                job, env.timing, env.tool_runner, setup->trace.get(), diagnostics,
                [&, i](const QString& phase, int percent) { board->update(i, phase, percent); }, *lanes[std::size_t(i)],
                [&](const PortOutcome& so_far) { recording.burn_starting(so_far); });
            // The result is shown only once its row is written.
            QString record_error;
            // The error text is kept for the main thread to report; the outcome itself is left
            // unchanged.
            if (!recording.end(outcome, record_error))
                record_errors[std::size_t(i)] = record_error;
            board->finish(i, outcome);
            outcomes[std::size_t(i)] = std::move(outcome);
            // Must come after the outcome is stored, because the waiting thread reads outcomes
            // once every lane has ended.
            waiter.lane_ended();
        }));
        threads.back()->start();
    }

    int signal = 0;
    // The callback runs on the waiting thread for each signal received; times counts them so far.
    const bool ended = waiter.wait(env.interrupts, run_bound_ms(env.timing), [&](int received, int times) {
        signal = received;
        // A second signal stops every lane at once and gives the record closer only
        // record_stop_grace to finish.
        if (times > 1) {
            board->note(OutputLines::error_text(
                QStringLiteral("stopping at once; a burn under way is not followed to its end")));
            for (const auto& lane : lanes)
                lane->stop_now();
            record_closer.hurry(env.timing.record_stop_grace);
            return;
        }
        // The first signal asks each lane to wind down. A lane that reports a burn under way is
        // followed to its end, and the operator is told how long that may take.
        for (const auto& lane : lanes) {
            if (lane->wind_down())
                board->note(OutputLines::error_text(
                    QStringLiteral("%1: the chip is burning; the run ends when the programmer reports the burn "
                                   "complete (within %2 s). Press Ctrl+C again to stop at once, leaving the "
                                   "burn unfollowed")
                        .arg(lane->port())
                        .arg(env.timing.burn_follow_bound / 1000)));
        }
    });
    if (!ended) {
        // Every wait inside a run is bounded; getting here is a fault of the
        // tool, and a thread stuck in the serial layer cannot be joined.
        err.error(QStringLiteral("a port's run outlasted every bound (%1 s); giving up")
                      .arg(run_bound_ms(env.timing) / 1000));
        // _Exit ends the process without running destructors or atexit handlers. That leaves the
        // stuck thread unjoined and skips the record closer.
        std::_Exit(status_code(ExitStatus::programmer_failed));
    }
    // All lanes have ended, so these joins return promptly.
    for (const auto& thread : threads)
        thread->wait();
    board->close();

    ExitStatus status = ExitStatus::success;
    bool interrupted = false;
    // The statuses are folded with worse_status. For example, one port with no_reply and one
    // unusable port give no_usable_port.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const PortOutcome& outcome = outcomes[i];
        status = worse_status(status, reason_status(outcome.reason));
        interrupted = interrupted || outcome.reason == PortReason::interrupted;
        if (options.json) {
            out.line(QString::fromUtf8(
                QJsonDocument(outcome_json(command, outcome, key_input)).toJson(QJsonDocument::Compact)));
        } else {
            // With one port the lines carry no prefix; with several, each starts with "port: ".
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
        if (!record_errors[i].isEmpty()) {
            err.error(
                QStringLiteral("%1: the record's row could not be written: %2").arg(outcome.port, record_errors[i]));
            status = worse_status(status, ExitStatus::bad_input);
        }
    }
    // With --json, the summary table goes to standard error so standard output holds only JSON
    // lines.
    if (count > 1)
        (options.json ? err : out).lines(summary_table(QList<PortOutcome>(outcomes.begin(), outcomes.end())));
    // Rows spooled locally are only reported here; they do not change the exit status.
    if (setup->record && setup->record->spooling())
        err.error(
            QStringLiteral("the record server %1 is out of reach; %2 in the local spool")
                .arg(setup->record->shown_name(),
                     counted(setup->record->spooled_rows(), QStringLiteral("row waits"), QStringLiteral("rows wait"))));
    if (setup->trace && !setup->trace->healthy()) {
        err.error(QStringLiteral("could not write the whole trace to %1").arg(options.trace));
        status = worse_status(status, ExitStatus::bad_input);
    }
    // An interrupted run exits with 128 plus the signal number, e.g. 130 for SIGINT or 143 for
    // SIGTERM, instead of the folded status.
    if (interrupted && signal != 0)
        return record_closer.end_with(128 + signal);
    return record_closer.end_with(status_code(status));
}
