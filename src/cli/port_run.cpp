#include "cli/port_run.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QElapsedTimer>
#include <QThread>

#include "cli/wire_meaning.h"
#include "cli/wire_trace.h"
#include "link/await_reply.h"
#include "link/codes.h"
#include "link/link_error.h"
#include "link/serial_link.h"
#include "link/version_display.h"
#include "monitor/version_gate.h"
#include "programming/burn_exchange.h"
#include "programming/completion_texts.h"
#include "programming/ram_load_exchange.h"
#include "programming/switch_vector.h"
#include "service/firmware_update.h"
#include "service/update_request.h"

namespace {

class PortFailure : public std::runtime_error {
public:
    PortFailure(PortReason reason, const QString& message, const QStringList& details = {})
        : std::runtime_error(message.toStdString()), reason(reason), message(message), details(details)
    {
    }
    PortReason reason;
    QString message;
    QStringList details;
};

class PortSession {
public:
    PortSession(const PortJob& job, const Timing& timing, const ToolRunner& runner, WireTrace* trace,
                const PortProgress& progress, PortOutcome& outcome)
        : job_(job), timing_(timing), runner_(runner), trace_(trace), progress_(progress), outcome_(outcome)
    {
        link_.set_observer([this](WireDirection direction, const QByteArray& bytes,
                                  std::chrono::steady_clock::time_point at) { observe(direction, bytes, at); });
    }

    void run()
    {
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
            break;
        }
    }

    // Whatever the way out, the port is left closed for the next run or tool.
    void close() { link_.close(); }

    bool opened_once() const { return opened_once_; }
    quint64 bytes_sent() const { return sent_.load(); }
    quint64 bytes_received() const { return received_.load(); }

private:
    void observe(WireDirection direction, const QByteArray& bytes, std::chrono::steady_clock::time_point at)
    {
        (direction == WireDirection::to_programmer ? sent_ : received_) += static_cast<quint64>(bytes.size());
        for (char c : bytes) {
            const auto byte = static_cast<std::uint8_t>(c);
            const QString meaning = meaning_.next(direction, byte);
            if (trace_)
                trace_->record(job_.port, direction, byte, meaning, at);
        }
    }

    void show(const QString& phase, int percent)
    {
        if (progress_)
            progress_(phase, percent);
    }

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

    // An open of the gate's or the port's connection, and its settle wait.
    void open(int read_timeout)
    {
        // A failure to open is a LinkError, judged by run_port_job with opened_once().
        link_.open(job_.port, link_baud_rate, read_timeout);
        opened_once_ = true;
        QThread::msleep(static_cast<unsigned long>(timing_.settle_wait));
    }

    // The version report on a connection of its own, closed after it: the
    // gate's and the version display's. Throws unless a whole report came.
    VersionReport read_report(Exchange exchange, ReportSkip skip, int read_timeout)
    {
        open(read_timeout);
        meaning_.begin(exchange);
        const VersionReading reading = read_version_report(link_, skip, timing_.version_skip_bound);
        link_.close();
        if (!reading.answered)
            throw PortFailure(PortReason::no_reply,
                              QStringLiteral("no answer to the version request within %1 ms").arg(read_timeout));
        if (!reading.report)
            throw PortFailure(PortReason::no_version_report, report_not_read_text(timing_.version_skip_bound));
        outcome_.report = reading.report;
        return *reading.report;
    }

    void gate()
    {
        timed(QStringLiteral("version gate"), 0, [&] {
            const VersionReport report =
                read_report(Exchange::version_gate, ReportSkip::gate, timing_.gate_read_timeout);
            // `identify` shows the gate's lines as its result; any other command
            // shows them only to explain a refusal.
            QStringList lines = gate_report_lines(report);
            if (job_.command == CliCommand::identify)
                outcome_.lines << std::exchange(lines, QStringList());
            const GateJudgement judgement = judge_version_report(report);
            if (judgement.verdict == GateVerdict::incomplete)
                throw PortFailure(PortReason::incomplete_version,
                                  QStringLiteral("the programmer's version report is incomplete"), lines);
            if (judgement.verdict != GateVerdict::compatible)
                throw PortFailure(PortReason::incompatible_version, judgement.message, lines);
        });
    }

    ChipReply identify(int percent)
    {
        return timed(QStringLiteral("identification"), percent, [&] {
            open(timing_.port_read_timeout);
            meaning_.begin(Exchange::identification);
            const ChipReply chip = identify_chip(link_, codes::identify, timing_.reply_bound);
            outcome_.chip = chip;
            return chip;
        });
    }

    ChipReply gate_and_identify(int percent)
    {
        gate();
        const ChipReply chip = identify(percent);
        if (chip == ChipReply::none)
            throw PortFailure(PortReason::no_chip, QStringLiteral("no chip answers on the programmer"));
        return chip;
    }

    void require_olva(ChipReply chip, const QString& what)
    {
        if (chip != ChipReply::olva)
            throw PortFailure(PortReason::wrong_chip_kind,
                              QStringLiteral("the chip is %1; %2 needs an OLVA chip").arg(chip_name(chip), what));
    }

    void run_identify()
    {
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
            outcome_.lines << version_display_lines(
                read_report(Exchange::version_display, ReportSkip::filler, timing_.port_read_timeout));
        });
    }

    void run_load()
    {
        const ChipReply chip = gate_and_identify(30);
        require_olva(chip, QStringLiteral("a RAM load"));
        timed(QStringLiteral("RAM load"), 60, [&] {
            meaning_.begin(Exchange::ram_load);
            start_ram_load(link_, timing_.reply_bound);
            send_ram_vector(link_, switch_vector(job_.keys->olva_keys), timing_.reply_bound);
            link_.drain();
        });
        link_.close();
        outcome_.message = ram_load_completed_text();
    }

    void run_burn()
    {
        const ChipReply chip = gate_and_identify(10);
        const bool kirn = chip == ChipReply::kirn;
        // The OLVA check passed before any port was touched; a KIRN chip takes
        // fewer keys, so its own check runs now that the chip is known.
        const KeyVerdict verdict =
            kirn ? check_key_input(*job_.keys, KeyKind::kirn) : KeyVerdict{true, job_.keys->olva_keys, {}};
        if (!verdict.passed)
            throw PortFailure(PortReason::key_file_rejected, verdict.failure_lines.join(QLatin1Char('\n')));
        timed(QStringLiteral("burn request"), 20, [&] {
            if (kirn) {
                meaning_.begin(Exchange::kirn_burn, verdict.keys.size());
                burn_kirn_exchange(link_, verdict.keys, timing_.reply_bound);
            } else {
                meaning_.begin(Exchange::olva_burn);
                burn_olva_exchange(link_, switch_vector(verdict.keys), timing_.reply_bound);
            }
        });
        const BurnEnd end = timed(QStringLiteral("burning"), 20, [&] {
            return follow_burn(link_, kirn ? BurnKind::kirn : BurnKind::olva, timing_.burn_follow_bound,
                               [&](int ticks) {
                                   outcome_.ticks = ticks;
                                   // The window's bar: KIRN shows the count before this tick's
                                   // share, OLVA starts at 26 and moves 2 per tick.
                                   const double bar = kirn ? std::floor((ticks - 1) * 100.0 / verdict.keys.size())
                                                           : 26.0 + 2.0 * ticks;
                                   show(QStringLiteral("burning"), 20 + static_cast<int>(0.8 * qMin(bar, 100.0)));
                               });
        });
        link_.close();
        if (end == BurnEnd::silent)
            throw PortFailure(PortReason::burn_not_completed,
                              QStringLiteral("the programmer stopped reporting the burn after %1 ticks "
                                             "(nothing within %2 ms); the burn is not completed")
                                  .arg(outcome_.ticks)
                                  .arg(timing_.port_read_timeout));
        if (end == BurnEnd::too_long)
            throw PortFailure(
                PortReason::burn_not_completed,
                QStringLiteral("the burn did not complete within %1 s").arg(timing_.burn_follow_bound / 1000));
        outcome_.message = burn_completed_text(kirn ? BurnKind::kirn : BurnKind::olva);
    }

    void run_prin()
    {
        const ChipReply chip = gate_and_identify(50);
        require_olva(chip, QStringLiteral("setting PRIN"));
        timed(QStringLiteral("PRIN"), 80, [&] {
            meaning_.begin(Exchange::prin);
            set_prin_exchange(link_, job_.prin_level);
            link_.drain();
        });
        link_.close();
        outcome_.message = prin_set_text(job_.prin_level);
    }

    void run_update()
    {
        timed(QStringLiteral("update request"), 0, [&] {
            open(timing_.update_read_timeout);
            meaning_.begin(Exchange::firmware_update);
            request_firmware_update(link_, timing_.reply_bound);
            // avrdude opens the port itself and cannot share it.
            link_.close();
        });
        const ToolResult result = timed(QStringLiteral("avrdude"), 30, [&] {
            return runner_(avrdude_program(), avrdude_arguments(job_.port, job_.avrdude_conf, job_.firmware),
                           timing_.tool_run_bound);
        });
        if (tool_run_succeeded(result)) {
            outcome_.message = update_success_text();
            return;
        }
        QStringList details;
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
    const PortProgress& progress_;
    PortOutcome& outcome_;
    WireMeaning meaning_;
    std::atomic<quint64> sent_{0};
    std::atomic<quint64> received_{0};
    bool opened_once_ = false;
    // Last: its I/O thread, which calls the observer, ends before the members above go.
    SerialLink link_;
};

} // namespace

PortOutcome run_port_job(const PortJob& job, const Timing& timing, const ToolRunner& runner, WireTrace* trace,
                         const PortProgress& progress)
{
    PortOutcome outcome;
    outcome.port = job.port;
    outcome.started_utc = QDateTime::currentDateTimeUtc();
    QElapsedTimer total;
    total.start();
    {
        PortSession session(job, timing, runner, trace, progress, outcome);
        try {
            session.run();
        } catch (const PortFailure& failure) {
            outcome.reason = failure.reason;
            outcome.message = failure.message;
            outcome.details = failure.details;
        } catch (const NoReplyError& error) {
            outcome.reason = PortReason::no_reply;
            outcome.message = error.text();
        } catch (const LinkError& error) {
            outcome.reason = session.opened_once() ? PortReason::lost : PortReason::port_unusable;
            outcome.message = error.text();
        } catch (const std::exception& error) {
            outcome.reason = PortReason::lost;
            outcome.message = QString::fromStdString(error.what());
        }
        session.close();
        outcome.bytes_sent = session.bytes_sent();
        outcome.bytes_received = session.bytes_received();
    }
    outcome.duration_ms = total.nsecsElapsed() / 1e6;
    return outcome;
}
