// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/port_run.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QElapsedTimer>

#include "link/link_error.h"
#include "link/serial_link.h"
#include "link/stop_signal.h"
#include "production/lane.h"
#include "production/port_steps.h"
#include "production/wire_trace.h"
#include "protocol/burn.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/failure_account.h"
#include "protocol/firmware_update.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"
#include "protocol/identification.h"
#include "protocol/operator_texts.h"
#include "protocol/prin.h"
#include "protocol/ram_load.h"
#include "protocol/version_display.h"
#include "protocol/version_gate.h"

namespace {

// One port's run: the frame of vostrel-cli, which holds a connection of its
// own for the whole run and hands it to the flows the window runs.
class PortSession : public HeldConnection, private CommandOutput {
public:
    PortSession(const PortJob& job, const Timing& timing, const ToolRunner& runner, WireTrace* trace,
                DiagnosticSink& diagnostics, const PortProgress& progress, Lane& lane,
                const BurnStarting& burn_starting, PortOutcome& outcome)
        : job_(job), timing_(timing), runner_(runner), trace_(trace), diagnostics_(diagnostics), progress_(progress),
          lane_(lane), burn_starting_(burn_starting), outcome_(outcome)
    {
        // Every byte the link reports is counted by direction: to_programmer adds to sent_,
        // anything else to received_. The byte then goes to the trace when there is one.
        link_.set_observer([this](WireDirection direction, std::uint8_t byte, const QString& meaning,
                                  std::chrono::steady_clock::time_point at) {
            (direction == WireDirection::to_programmer ? sent_ : received_) += 1;
            if (trace_)
                trace_->record(job_.port, direction, byte, meaning, at);
        });
    }

    void run()
    {
        // The commands that are not port flows (ports, check, record, serve, job) do nothing here
        // and leave the outcome as run_port_job set it up.
        switch (job_.command) {
        case CliCommand::identify:
            run_identify();
            break;
        case CliCommand::version:
            run_version();
            break;
        case CliCommand::load:
            run_load();
            break;
        case CliCommand::burn:
            run_burn();
            break;
        case CliCommand::prin:
            run_prin();
            break;
        case CliCommand::update:
            run_update();
            break;
        case CliCommand::ports:
        case CliCommand::check:
        case CliCommand::record:
        case CliCommand::serve:
        case CliCommand::job:
            break;
        }
    }

    // Whatever the way out, the port is left closed for the next run or tool.
    void close() { link_.close(); }

    bool opened_once() const { return link_.was_ever_opened(); }
    quint64 bytes_sent() const { return sent_.load(); }
    quint64 bytes_received() const { return received_.load(); }

    // HeldConnection: the port connection, opened with the monitor's read
    // timeout where a flow needs it open.
    SerialLink& as_is() override { return link_; }
    // The port opens lazily on a flow's first need, with port_read_timeout and the settle wait.
    // Later calls reuse the open link.
    SerialLink& opened() override
    {
        if (!link_.is_open())
            open(timing_.port_read_timeout);
        return link_;
    }
    QString port_name() override { return job_.port; }

private:
    // What the flows show: vostrel-cli words its results and progress itself
    // from what the flows return; their diagnostic lines go where the run sends them.
    void append_log(const QString&) override {}
    void set_progress(int) override {}
    // append_log and set_progress are dropped on purpose; only diagnostic lines are passed on, to
    // the run's sink.
    void diagnostic(const QString& line) override { diagnostics_.diagnostic(line); }

    void show(const QString& phase, int percent)
    {
        if (progress_)
            progress_(phase, percent);
    }

    // show runs first, then the Record's destructor appends the elapsed time whether body returns
    // or throws, so a failed phase still appears in phases_ms. 2,500,000 ns becomes 2.5 ms. The
    // return type follows body, which is how identify returns its ChipReply.
    template <class Body> auto timed(const QString& phase, int percent, Body body)
    {
        show(phase, percent);
        QElapsedTimer timer;
        timer.start();
        struct Record {
            PortOutcome& outcome;
            const QString& phase;
            QElapsedTimer& timer;
            ~Record() { outcome.phases.append({phase, timer.nsecsElapsed() / 1e6}); }
        } record{outcome_, phase, timer};
        return body();
    }

    // An open of the port's connection, and its settle wait.
    void open(int read_timeout)
    {
        // A failure to open is a LinkError, judged by run_port_job with opened_once().
        link_.open(job_.port, link_baud_rate, read_timeout);
        settle(context_);
    }

    void gate()
    {
        // On a PortFailure the failure's report is kept in the outcome before the rethrow, so a
        // refused gate still reports the versions it read.
        timed(QStringLiteral("version gate"), 0, [&] {
            try {
                outcome_.report = pass_version_gate(link_, job_.port, context_);
            } catch (const PortFailure& failure) {
                outcome_.report = failure.report;
                throw;
            }
            // `identify` shows the report as the version display words it, so
            // that it reads like `version`.
            if (job_.command == CliCommand::identify)
                outcome_.lines << report_lines(*outcome_.report);
        });
    }

    ChipReply identify(int percent)
    {
        return timed(QStringLiteral("identification"), percent, [&] {
            // The open and its settle wait fall inside the identification phase, so their time
            // counts there. outcome_.chip is set even when the reply is none.
            open(timing_.port_read_timeout);
            const ChipReply chip = identify_chip(link_, codes::identify, timing_.reply_bound);
            outcome_.chip = chip;
            return chip;
        });
    }

    ChipReply gate_and_identify(int percent)
    {
        gate();
        const ChipReply chip = identify(percent);
        // No answering chip is a failure before any command byte is sent.
        if (chip == ChipReply::none)
            throw PortFailure(PortReason::no_chip, QStringLiteral("no chip answers on the programmer"));
        return chip;
    }

    // The version display's lines without its separators.
    static QStringList report_lines(const VersionReport& report)
    {
        QStringList lines = version_display_lines(report);
        // Drops the first and last lines, so five lines keep the middle three.
        return lines.mid(1, lines.size() - 2);
    }

    // A chip of the kind --kind names, or nothing sent.
    void require_kind(ChipReply chip)
    {
        // Without --kind, any chip kind passes this check; run_load's OLVA check still applies.
        if (!job_.kind)
            return;
        const ChipReply wanted = *job_.kind == KeyKind::kirn ? ChipReply::kirn : ChipReply::olva;
        if (chip != wanted)
            throw PortFailure(PortReason::wrong_chip_kind,
                              QStringLiteral("the chip is %1; --kind %2 asks for %3")
                                  .arg(chip_name(chip), kind_word(*job_.kind), chip_name(wanted)));
    }

    void require_olva(ChipReply chip, const QString& what)
    {
        if (chip != ChipReply::olva)
            throw PortFailure(PortReason::wrong_chip_kind,
                              QStringLiteral("the chip is %1; %2 needs an OLVA chip").arg(chip_name(chip), what));
    }

    void run_identify()
    {
        // The link is closed before the chip is judged. The chip line is prepended so it comes
        // before the report lines gate added. A missing chip is still named ("chip: " + none)
        // before the failure.
        gate();
        const ChipReply chip = identify(50);
        link_.close();
        outcome_.lines.prepend(QStringLiteral("chip: ") + chip_name(chip));
        if (chip == ChipReply::none)
            throw PortFailure(PortReason::no_chip, QStringLiteral("no chip answers on the programmer"));
    }

    void run_version()
    {
        timed(QStringLiteral("version report"), 0, [&] {
            // version does not pass the gate. version_display_flow opens through this session's
            // opened(). No answer at all is no_reply, with the timeout in ms; an answer without a
            // readable report is no_version_report.
            const VersionReading reading = version_display_flow(*this, context_);
            link_.close();
            if (!reading.answered)
                throw PortFailure(
                    PortReason::no_reply,
                    QStringLiteral("no answer to the version request within %1 ms").arg(timing_.port_read_timeout));
            if (!reading.report)
                throw PortFailure(PortReason::no_version_report, report_not_read_text(timing_.version_skip_bound));
            outcome_.report = reading.report;
            outcome_.lines << version_display_lines(*reading.report);
        });
    }

    void run_load()
    {
        // The --kind check comes before the OLVA check, so a mismatch with --kind is reported in
        // those words. The load uses the OLVA keys that passed the check before any port was
        // touched.
        const ChipReply chip = gate_and_identify(30);
        require_kind(chip);
        require_olva(chip, QStringLiteral("a RAM load"));
        timed(QStringLiteral("RAM load"), 60, [&] { ram_load_flow(*this, context_, *job_.keys->olva_keys); });
        link_.close();
        outcome_.message = ram_load_completed_text();
    }

    void run_burn()
    {
        const ChipReply chip = gate_and_identify(10);
        require_kind(chip);
        const BurnKind kind = chip == ChipReply::kirn ? BurnKind::kirn : BurnKind::olva;
        // The key check of the chip's own kind, which passed before any port was touched.
        const std::optional<QList<int>>& keys = kind == BurnKind::kirn ? job_.keys->kirn_keys : job_.keys->olva_keys;
        if (!keys) {
            const KeyVerdict verdict =
                check_key_input(*job_.keys, kind == BurnKind::kirn ? KeyKind::kirn : KeyKind::olva);
            throw PortFailure(PortReason::key_file_rejected, verdict.failure_lines.join(QLatin1Char('\n')));
        }
        burn_and_follow(kind, *keys);
        link_.close();
    }

    // The burn's opening exchange and its ticks to the completion byte; the
    // result in the outcome, or a PortFailure.
    void burn_and_follow(BurnKind kind, const QList<int>& keys)
    {
        // The time is split in two phases: "burn request" until steps.sent fires, then "burning"
        // until the flow returns or throws. phase_over closes whichever phase is current.
        QString phase = QStringLiteral("burn request");
        show(phase, 20);
        QElapsedTimer timer;
        timer.start();
        const auto phase_over = [&] { outcome_.phases.append({phase, timer.nsecsElapsed() / 1e6}); };
        BurnSteps steps;
        // The lane hears first, then burn_starting_, which may throw to refuse the burn.
        // burn_started is set only after both, so a refusal leaves it false and the interrupted
        // text says nothing was sent.
        steps.may_start = [this] {
            lane_.burn_starting();
            if (burn_starting_)
                burn_starting_(outcome_);
            outcome_.burn_started = true;
        };
        steps.sent = [&] {
            phase_over();
            phase = QStringLiteral("burning");
            timer.start();
            show(phase, 20);
        };
        // The bar is scaled into 20..100, so a bar of 50 shows 20 + 40 = 60.
        steps.tick = [this](int, int bar) { show(QStringLiteral("burning"), 20 + static_cast<int>(0.8 * bar)); };
        try {
            ::burn_and_follow(*this, context_, kind, keys, steps, outcome_.ticks);
        } catch (...) {
            lane_.burn_ended();
            phase_over();
            throw;
        }
        lane_.burn_ended();
        phase_over();
        outcome_.message = burn_completed_text(kind);
    }

    void run_prin()
    {
        const ChipReply chip = gate_and_identify(50);
        require_olva(chip, QStringLiteral("setting PRIN"));
        timed(QStringLiteral("PRIN"), 80, [&] {
            prin_flow(*this, context_, job_.prin_level);
            // The link is drained inside the timed PRIN phase, so leftover bytes count toward it
            // and are gone before close.
            link_.drain();
        });
        link_.close();
        outcome_.message = prin_set_text(job_.prin_level);
    }

    void run_update()
    {
        // The update uses link_ directly rather than opened(), and the timed phase takes its
        // return value as the ToolResult.
        const ToolResult result = timed(QStringLiteral("update"), 0, [&] {
            return firmware_update_flow(link_, job_.port, context_, runner_,
                                        avrdude_arguments(job_.port, job_.avrdude_conf, job_.firmware));
        });
        if (tool_run_succeeded(result)) {
            outcome_.message = update_success_text();
            return;
        }
        QStringList details;
        // A timeout says so with its bound, and otherwise avrdude's own failure text is used. Then
        // each line of the tool's trimmed standard error is added as a separate detail.
        if (result.timed_out)
            details << tool_stopped_text(timing_.tool_run_bound);
        else if (!result.failure.isEmpty())
            details << QStringLiteral("avrdude: ") + result.failure;
        const QString account = QString::fromLocal8Bit(result.standard_error).trimmed();
        if (!account.isEmpty())
            details << account.split(QLatin1Char('\n'));
        throw PortFailure(PortReason::tool_failed, update_failure_text(), details);
    }

    const PortJob& job_;
    const Timing& timing_;
    const ToolRunner& runner_;
    WireTrace* trace_;
    DiagnosticSink& diagnostics_;
    const PortProgress& progress_;
    Lane& lane_;
    const BurnStarting& burn_starting_;
    PortOutcome& outcome_;
    // Members are initialised in declaration order: context_ needs timing_ and lane_, which come
    // above it, and link_ is built last with the lane's stop. sent_ and received_ exist before the
    // constructor body installs the observer that uses them.
    const FlowContext context_{timing_, *this, lane_.stop()};
    std::atomic<quint64> sent_{0};
    std::atomic<quint64> received_{0};
    SerialLink link_{&lane_.stop()};
};

QString interrupted_text(CliCommand command, bool burn_started)
{
    // Only a burn needs the distinction; any other command is simply "interrupted".
    if (command != CliCommand::burn)
        return QStringLiteral("interrupted");
    return burn_started ? QStringLiteral("interrupted while the chip was burning; the burn was not followed to its end "
                                         "and the chip may or may not be burnt")
                        : QStringLiteral("interrupted before the burn began; nothing was sent to burn");
}

} // namespace

PortOutcome run_port_job(const PortJob& job, const Timing& timing, const ToolRunner& runner, WireTrace* trace,
                         DiagnosticSink& diagnostics, const PortProgress& progress, Lane& lane,
                         const BurnStarting& burn_starting)
{
    // started_utc is stamped before the session exists. The session sits in its own scope so it is
    // destroyed before the duration is taken; the duration includes the close.
    PortOutcome outcome;
    outcome.port = job.port;
    outcome.started_utc = QDateTime::currentDateTimeUtc();
    QElapsedTimer total;
    total.start();
    {
        PortSession session(job, timing, runner, trace, diagnostics, progress, lane, burn_starting, outcome);
        try {
            session.run();
        } catch (const PortFailure& failure) {
            outcome.reason = failure.reason;
            outcome.message = failure.message;
            outcome.details = failure.details;
        } catch (...) {
            const FailureAccount failure = account_for_current_failure();
            outcome.message = failure.detail;
            switch (failure.kind) {
            case FailureKind::no_reply:
                outcome.reason = PortReason::no_reply;
                break;
            case FailureKind::lost:
                // A lost link on a port never opened means the open itself failed, so the port
                // counts as unusable rather than lost.
                outcome.reason = session.opened_once() ? PortReason::lost : PortReason::port_unusable;
                break;
            case FailureKind::stopped:
                outcome.reason = PortReason::interrupted;
                outcome.message = interrupted_text(job.command, outcome.burn_started);
                break;
            case FailureKind::other:
                outcome.reason = PortReason::lost;
                break;
            }
        }
        // The lane's burn is ended whatever way the run ended, including failures before
        // burn_and_follow was reached. The byte counts are read after close, so they include
        // everything.
        lane.burn_ended();
        session.close();
        outcome.bytes_sent = session.bytes_sent();
        outcome.bytes_received = session.bytes_received();
    }
    outcome.duration_ms = total.nsecsElapsed() / 1e6;
    return outcome;
}
