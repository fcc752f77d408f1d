// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/production_lane.h"

#include <QElapsedTimer>

#include "link/diagnostics.h"
#include "link/link_error.h"
#include "link/serial_link.h"
#include "link/stop_signal.h"
#include "production/lane.h"
#include "production/port_failure.h"
#include "production/port_steps.h"
#include "production/record_rows.h"
#include "production/run_identity.h"
#include "production/unfinished_burns.h"
#include "production/wire_trace.h"
#include "protocol/await_reply.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/failure_account.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"
#include "protocol/operator_texts.h"
#include "protocol/version_report.h"
#include "record/record.h"

namespace {
ChipReply chip_of(KeyKind kind)
{
    return kind == KeyKind::kirn ? ChipReply::kirn : ChipReply::olva;
}

BurnKind burn_kind_of(ChipReply chip)
{
    return chip == ChipReply::kirn ? BurnKind::kirn : BurnKind::olva;
}
} // namespace

// The lane's own connection, lent to the flows; their diagnostics go where
// the run sends them, and the words the window shows are the lane's to say.
class ProductionLane::Port : public HeldConnection, public CommandOutput {
public:
    Port(const Setup& setup, const StopSignal& stop) : setup_(setup), link_(&stop), context_{setup_.timing, *this, stop}
    {
        if (setup_.trace)
            link_.set_observer([this](WireDirection direction, std::uint8_t byte, const QString& meaning,
                                      std::chrono::steady_clock::time_point at) {
                setup_.trace->record(setup_.port, direction, byte, meaning, at);
            });
    }

    SerialLink& as_is() override { return link_; }
    SerialLink& opened() override
    {
        if (!link_.is_open())
            open_settled(link_, setup_.port, setup_.timing.port_read_timeout, context_);
        return link_;
    }
    QString port_name() override { return setup_.port; }

    void append_log(const QString&) override {}
    void set_progress(int) override {}
    void diagnostic(const QString& line) override
    {
        if (setup_.diagnostics)
            setup_.diagnostics->diagnostic(line);
    }

    SerialLink& link() { return link_; }
    const FlowContext& context() const { return context_; }

private:
    const Setup& setup_;
    SerialLink link_;
    const FlowContext context_;
};

ProductionLane::ProductionLane(Setup setup, Lane& lane, LaneEvents events)
    : setup_(std::move(setup)), lane_(lane), events_(std::move(events))
{
}

void ProductionLane::emit_event(LaneEvent event)
{
    event.port = setup_.port;
    event.serial = serial_;
    event.at = QDateTime::currentDateTimeUtc();
    if (events_)
        events_(event);
}

bool ProductionLane::pause(int ms)
{
    return lane_.stop().sleep_for(ms);
}

void ProductionLane::run()
{
    int reopen_wait = setup_.timing.production_reopen_first;
    bool lost = false;
    // Said once, until the programmer is back.
    const auto lose = [&](const QString& why) {
        if (!lost) {
            LaneEvent event{LaneEvent::Kind::lost};
            event.message = why;
            emit_event(event);
        }
        lost = true;
    };
    while (!lane_.winding_down()) {
        Port port(setup_, lane_.stop());
        try {
            connect(port);
            if (lost)
                emit_event({LaneEvent::Kind::back});
            lost = false;
            reopen_wait = setup_.timing.production_reopen_first;
            emit_event({LaneEvent::Kind::ready});
            serve_chips(port);
            return;
        } catch (const PortFailure& failure) {
            if (failure.reason == PortReason::incompatible_version) {
                LaneEvent event{LaneEvent::Kind::refused};
                event.message = failure.message;
                emit_event(event);
                return;
            }
            // A gate with no report, or an incomplete one: asked again after a while.
            note_answering(false, failure.message);
        } catch (const LinkError& error) {
            lose(error.text());
        } catch (const StopRequested&) {
            return;
        } catch (const NoReplyError& error) {
            // An acknowledgement that never came: the programmer is looked for
            // again, as one whose gate went unanswered.
            note_answering(false, error.text());
        } catch (const std::exception& error) {
            // Whatever else ended the exchange ends this lane's connection, not the line.
            lose(QString::fromLocal8Bit(error.what()));
        }
        if (!pause(reopen_wait))
            return;
        reopen_wait = qMin(2 * reopen_wait, setup_.timing.production_reopen_longest);
    }
}

void ProductionLane::connect(Port& port)
{
    report_ = pass_version_gate(port.link(), setup_.port, port.context());
    serial_ = serial_number_text(report_->hardware_serial_number).value_or(QString());
    note_answering(true);
    unfinished_checked_ = false;
    check_unfinished_burns();
    port.opened();
}

bool ProductionLane::check_unfinished_burns()
{
    if (unfinished_checked_ || !setup_.record)
        return false;
    QList<StoredRow> rows;
    try {
        rows = close_unfinished_burns(*setup_.record, *setup_.identity, serial_);
    } catch (const RecordError& error) {
        // Asked again before this programmer's next burn.
        if (setup_.diagnostics)
            setup_.diagnostics->diagnostic(
                QStringLiteral("%1: could not look for unfinished burns: %2").arg(setup_.port, error.text()));
        return false;
    }
    unfinished_checked_ = true;
    if (rows.isEmpty())
        return false;
    unfinished_burns_ = true;
    LaneEvent event{LaneEvent::Kind::earlier_burn_interrupted};
    event.message = unfinished_burns_text(rows);
    emit_event(event);
    return true;
}

void ProductionLane::serve_chips(Port& port)
{
    LaneEvent waiting{LaneEvent::Kind::awaiting_removal};
    if (!served_) {
        served_ = true;
        // A chip on the board when the line starts may have been burnt
        // before a restart: it is not taken for a new one either.
        const std::optional<ChipReply> chip = poll(port);
        awaiting_removal_ = chip && *chip != ChipReply::none;
        waiting.message =
            unfinished_burns_
                ? QStringLiteral("a chip was on the board when the line started, and the last burn on this programmer "
                                 "never ended: the chip may well be burnt; remove it and set it aside")
                : QStringLiteral("a chip was on the board when the line started and is not burnt: remove it, "
                                 "and put it back to burn it");
    } else {
        waiting.message = QStringLiteral("the chip of the last result is still on the board: remove it");
    }
    if (awaiting_removal_)
        emit_event(waiting);
    while (!lane_.winding_down()) {
        // The chip that had the last result may still sit there, after a
        // reconnection too: it is never taken for a new one.
        if (awaiting_removal_) {
            wait_for_removal(port);
            continue;
        }
        if (lane_.held()) {
            wait_for_operator();
            continue;
        }
        std::optional<ChipReply> chip = wait_for_chip(port);
        if (!chip)
            return;
        // A chip is burnt only once its row is begun on the record itself:
        // rows that would wait in a spool are no record to trust. Meanwhile it
        // waits on the board.
        while (chip) {
            if (!record_takes_rows()) {
                chip = hold_for_record(port, QString());
            } else if (*chip != chip_of(setup_.kind)) {
                refuse_chip(*chip);
                break;
            } else if (check_unfinished_burns()) {
                // Found only now, the record having been out of reach before:
                // the chip seated may be the one that burn left.
                awaiting_removal_ = true;
                break;
            } else {
                const BurnStart start = burn_chip(port, *chip);
                if (start == BurnStart::burnt || start == BurnStart::quota_reached)
                    break;
                if (start == BurnStart::row_refused) {
                    chip = hold_for_record(port, record_refusal_);
                    continue;
                }
                // Another burn of the lot may yet fail and free its place:
                // asked again after a while.
                QElapsedTimer held;
                held.start();
                LaneEvent pending{LaneEvent::Kind::quota_pending};
                pending.message = QStringLiteral("the last places of the lot's quota are held by burns under way; the "
                                                 "chip waits on the board until one ends");
                chip =
                    hold_chip(port, pending, [&] { return held.elapsed() >= setup_.timing.record_reconnect_interval; });
            }
        }
    }
}

void ProductionLane::wait_for_operator()
{
    LaneEvent event{LaneEvent::Kind::failures_in_a_row};
    event.message = QStringLiteral("%1 chips in a row failed: check the socket; the lane takes chips again on the "
                                   "operator's word")
                        .arg(failures_in_a_row_);
    emit_event(event);
    while (lane_.held() && !lane_.winding_down())
        if (!pause(setup_.timing.production_poll))
            throw StopRequested();
    if (!lane_.winding_down()) {
        failures_in_a_row_ = 0;
        emit_event({LaneEvent::Kind::resumed});
    }
}

bool ProductionLane::record_takes_rows()
{
    const bool refused_lately =
        record_refused_at_.isValid() && record_refused_at_.elapsed() < setup_.timing.record_reconnect_interval;
    const bool up = !setup_.record || (!refused_lately && !setup_.record->spooling());
    if (up != record_up_)
        record_changed(up, QString());
    return up;
}

void ProductionLane::record_refused(const QString& why)
{
    record_refused_at_.start();
    record_refusal_ = why;
    record_up_ = false;
}

void ProductionLane::record_changed(bool up, const QString& why)
{
    record_up_ = up;
    LaneEvent event{up ? LaneEvent::Kind::record_back : LaneEvent::Kind::record_lost};
    event.message = why;
    emit_event(event);
}

std::optional<ChipReply> ProductionLane::hold_for_record(Port& port, const QString& why)
{
    const QString waits = QStringLiteral("the chip waits on the board until the record takes rows again");
    record_up_ = false;
    LaneEvent announce{LaneEvent::Kind::record_lost};
    announce.message = why.isEmpty() ? waits : why + QStringLiteral("; ") + waits;
    return hold_chip(port, announce, [this] { return record_takes_rows(); });
}

std::optional<ChipReply> ProductionLane::hold_chip(Port& port, const LaneEvent& announce,
                                                   const std::function<bool()>& ready)
{
    emit_event(announce);
    // The programmer is still asked, so that a chip taken out meanwhile is
    // seen to go, and one put in its place is burnt as what it is.
    int unanswered = 0;
    while (!lane_.winding_down()) {
        QElapsedTimer polled;
        polled.start();
        const std::optional<ChipReply> reply = poll(port);
        if (reply && *reply != ChipReply::none) {
            unanswered = 0;
            note_answering(true);
            if (ready())
                return reply;
        } else if (++unanswered >= 2) {
            unanswered = 0;
            const VersionRequestAnswer answer = ask_for_report(port.link(), setup_.timing.gate_read_timeout);
            note_answering(answer != VersionRequestAnswer::nothing);
            if (answer == VersionRequestAnswer::report) {
                emit_event({LaneEvent::Kind::removed});
                return std::nullopt;
            }
        }
        if (!pause(qMax(0, setup_.timing.production_poll - static_cast<int>(polled.elapsed()))))
            throw StopRequested();
    }
    return std::nullopt;
}

std::optional<ChipReply> ProductionLane::poll(Port& port)
{
    SerialLink& link = port.link();
    send_identification_request(link, codes::identify);
    QElapsedTimer waited;
    waited.start();
    const int window = setup_.timing.production_poll;
    bool replied = false;
    while (waited.elapsed() < window) {
        const std::optional<std::uint8_t> byte =
            link.read_within(window - static_cast<int>(waited.elapsed()),
                             [](std::uint8_t b) { return monitor_reply_meaning(b, false); });
        if (!byte)
            break;
        replied = true;
        if (const std::optional<ChipReply> chip = announced_chip(*byte))
            return chip;
    }
    // A byte that is no chip's answer still says the programmer is there.
    return replied ? std::optional<ChipReply>(ChipReply::none) : std::nullopt;
}

std::optional<ChipReply> ProductionLane::wait_for_chip(Port& port)
{
    QElapsedTimer since_reply;
    since_reply.start();
    ChipReply first = ChipReply::none; // the chip that answered the request before, if any
    QElapsedTimer first_at;
    while (!lane_.winding_down()) {
        const std::optional<ChipReply> reply = poll(port);
        if (reply) {
            since_reply.restart();
            note_answering(true);
        }
        // Said while the socket is empty too, so that the operator knows
        // before seating a chip that it will wait.
        record_takes_rows();
        if (reply && *reply != ChipReply::none) {
            // A chip being pushed in can answer once: it is seated when it
            // answers twice in a row, asked again at once.
            if (first == *reply) {
                seated_ms_ = first_at.elapsed();
                LaneEvent event{LaneEvent::Kind::chip_seated};
                event.chip = *reply;
                emit_event(event);
                return reply;
            }
            first = *reply;
            first_at.start();
            continue;
        }
        first = ChipReply::none;
        if (since_reply.elapsed() >= setup_.timing.production_liveness) {
            const VersionRequestAnswer answer = ask_for_report(port.link(), setup_.timing.gate_read_timeout);
            since_reply.restart();
            note_answering(answer != VersionRequestAnswer::nothing);
        }
        if (reply && !pause(setup_.timing.production_poll))
            throw StopRequested();
    }
    return std::nullopt;
}

void ProductionLane::wait_for_removal(Port& port)
{
    // A chip left in the socket is never taken for a new one. It counts as
    // removed when two requests in a row go unanswered (a reply lost on the
    // line is not a removal) and the programmer then answers its version
    // request with the report (a programmer gone silent is not an empty
    // socket, and one that answers late is still talking of the chip).
    int unanswered = 0;
    while (!lane_.winding_down()) {
        QElapsedTimer polled;
        polled.start();
        if (poll(port)) {
            unanswered = 0;
            note_answering(true);
        } else if (++unanswered >= 2) {
            unanswered = 0;
            const VersionRequestAnswer answer = ask_for_report(port.link(), setup_.timing.gate_read_timeout);
            note_answering(answer != VersionRequestAnswer::nothing);
            if (answer == VersionRequestAnswer::report) {
                awaiting_removal_ = false;
                emit_event({LaneEvent::Kind::removed});
                return;
            }
        }
        if (!pause(qMax(0, setup_.timing.production_poll - static_cast<int>(polled.elapsed()))))
            throw StopRequested();
    }
}

void ProductionLane::note_answering(bool answering, const QString& why)
{
    if (answering == answering_)
        return;
    answering_ = answering;
    LaneEvent event{answering ? LaneEvent::Kind::answering : LaneEvent::Kind::not_answering};
    event.message = why;
    emit_event(event);
}

void ProductionLane::refuse_chip(ChipReply chip)
{
    PortOutcome outcome;
    outcome.port = setup_.port;
    outcome.started_utc = QDateTime::currentDateTimeUtc();
    outcome.chip = chip;
    outcome.report = report_;
    outcome.reason = PortReason::wrong_chip_kind;
    outcome.message = QStringLiteral("wrong chip kind: the chip is %1, the key file is for %2")
                          .arg(chip_name(chip), chip_name(chip_of(setup_.kind)));
    finish_chip(outcome, std::nullopt);
}

namespace {
// The chip's row could not be begun: nothing was sent, and the chip waits.
struct RowNotBegun {
    QString why;
};
} // namespace

ProductionLane::BurnStart ProductionLane::burn_chip(Port& port, ChipReply chip)
{
    PortOutcome outcome;
    outcome.port = setup_.port;
    outcome.started_utc = QDateTime::currentDateTimeUtc();
    outcome.chip = chip;
    outcome.report = report_;
    QElapsedTimer cycle;
    cycle.start();
    std::optional<QString> begun;
    const QList<int>& keys = setup_.kind == KeyKind::kirn ? *setup_.keys->kirn_keys : *setup_.keys->olva_keys;
    BurnSteps steps;
    std::optional<QuotaCount> quota_taken;
    steps.may_start = [&] {
        lane_.burn_starting();
        if (setup_.record) {
            const RecordRow row =
                record_row(*setup_.identity, QStringLiteral("burn"), outcome, setup_.keys, RecordResult::started);
            try {
                if (setup_.quota > 0) {
                    // The count and the row's start in one transaction of the
                    // shared record: two stations never pass more than the quota.
                    QuotaCount count;
                    const std::optional<Record::RowId> id = setup_.record->begin_within_quota(
                        row, setup_.quota,
                        QDateTime::currentDateTimeUtc().addMSecs(-qint64(setup_.timing.quota_live_bound)), count);
                    if (!id) {
                        quota_taken = count;
                        throw RowNotBegun{};
                    }
                    begun = id->uid;
                } else {
                    begun = setup_.record->begin(row).uid;
                }
            } catch (const RecordError& error) {
                throw RowNotBegun{error.text()};
            }
        }
        outcome.burn_started = true;
        emit_event({LaneEvent::Kind::burn_started});
    };
    steps.tick = [&](int, int bar) {
        LaneEvent progress{LaneEvent::Kind::burn_progress};
        progress.percent = bar;
        emit_event(progress);
    };
    try {
        burn_and_follow(port, port.context(), burn_kind_of(chip), keys, steps, outcome.ticks);
        outcome.message = burn_completed_text(burn_kind_of(chip));
    } catch (const RowNotBegun& refused) {
        lane_.burn_ended();
        if (!quota_taken) {
            record_refused(refused.why);
            return BurnStart::row_refused;
        }
        if (quota_taken->passed < setup_.quota)
            return BurnStart::quota_pending;
        LaneEvent reached{LaneEvent::Kind::quota_reached};
        reached.message = QStringLiteral("the quota is reached: %1 of %2 chips of the lot passed; no more are taken")
                              .arg(quota_taken->passed)
                              .arg(setup_.quota);
        emit_event(reached);
        return BurnStart::quota_reached;
    } catch (const PortFailure& failure) {
        outcome.reason = failure.reason;
        outcome.message = failure.message;
    } catch (...) {
        const FailureAccount failure = account_for_current_failure();
        if (failure.kind == FailureKind::stopped && !outcome.burn_started) {
            // Stopped before anything was sent: no chip to account for.
            lane_.burn_ended();
            throw;
        }
        outcome.reason = failure.kind == FailureKind::stopped    ? PortReason::interrupted
                         : failure.kind == FailureKind::no_reply ? PortReason::no_reply
                                                                 : PortReason::lost;
        outcome.message = failure.detail;
        outcome.duration_ms = cycle.nsecsElapsed() / 1e6;
        lane_.burn_ended();
        finish_chip(outcome, begun);
        throw; // the port is gone, or the run stops: the lane's own loop takes it
    }
    outcome.duration_ms = cycle.nsecsElapsed() / 1e6;
    lane_.burn_ended();
    finish_chip(outcome, begun);
    // As the window does after a burn: the connection closed, and opened
    // again with its settle wait before the next request.
    port.link().close();
    port.opened();
    if (outcome.succeeded() && quota_reached_after_pass())
        return BurnStart::quota_reached;
    return BurnStart::burnt;
}

bool ProductionLane::quota_reached_after_pass()
{
    if (setup_.quota <= 0 || !setup_.record)
        return false;
    QuotaCount count;
    try {
        count = setup_.record->quota_count(
            setup_.identity->job_sha256, setup_.identity->lot,
            QDateTime::currentDateTimeUtc().addMSecs(-qint64(setup_.timing.quota_live_bound)));
    } catch (const RecordError&) {
        // Asked again, in the same transaction as the next chip's row.
        return false;
    }
    if (count.passed < setup_.quota)
        return false;
    LaneEvent reached{LaneEvent::Kind::quota_reached};
    reached.message = QStringLiteral("the quota is reached: %1 of %2 chips of the lot passed; no more are taken")
                          .arg(count.passed)
                          .arg(setup_.quota);
    emit_event(reached);
    return true;
}

void ProductionLane::finish_chip(PortOutcome& outcome, const std::optional<QString>& begun_uid)
{
    // The result is told only once its row is written.
    bool row_unfinished = false;
    if (setup_.record) {
        const RecordResult result = outcome.succeeded() ? RecordResult::passed : RecordResult::failed;
        try {
            const RecordRow row = record_row(*setup_.identity, QStringLiteral("burn"), outcome, setup_.keys, result);
            if (begun_uid)
                setup_.record->finish(Record::RowId{*begun_uid}, row);
            else if (outcome.reason != PortReason::record_failed)
                setup_.record->append(row);
        } catch (const RecordError& error) {
            row_unfinished = begun_uid.has_value();
            if (outcome.succeeded()) {
                // Burnt, but not recorded as passed: no PASS to show.
                outcome.reason = PortReason::record_failed;
                outcome.message = QStringLiteral("burnt, but its row could not be finished: ") + error.text();
            } else if (row_unfinished) {
                outcome.message += QStringLiteral("; its row could not be finished and stays started: ") + error.text();
            }
        }
    }
    LaneEvent event{LaneEvent::Kind::result};
    event.row_unfinished = row_unfinished;
    event.chip = outcome.chip.value_or(ChipReply::none);
    event.passed = outcome.succeeded();
    event.set_aside = !outcome.succeeded() && outcome.burn_started;
    event.reason = outcome.succeeded() ? QString() : reason_name(outcome.reason);
    event.message = outcome.message;
    event.cycle_ms = seated_ms_ + outcome.duration_ms;
    awaiting_removal_ = true;
    emit_event(event);
    // A chip refused with nothing sent says nothing of the socket.
    if (event.passed)
        failures_in_a_row_ = 0;
    else if (event.set_aside && ++failures_in_a_row_ >= setup_.stop_after_failures && setup_.stop_after_failures > 0)
        lane_.hold();
}
