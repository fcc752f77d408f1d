// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include "link/timing.h"
#include "production/key_input.h"
#include "production/port_outcome.h"
#include "protocol/identification.h"

class DiagnosticSink;
class Lane;
class Record;
class WireTrace;
struct RunIdentity;

// What a production lane tells the operator, as it happens.
struct LaneEvent {
    enum class Kind {
        ready,            // the programmer passed the gate; waiting for a chip
        not_answering,    // the programmer stopped answering (not an empty socket)
        answering,        // it answers again
        chip_seated,      // a chip answered twice in a row
        burn_started,     // the burn's first byte went out
        burn_progress,    // the programmer reported a tick of the burn: `percent` of it is done
        result,           // PASS or FAIL
        removed,          // the chip was taken out; the next one may come
        lost,             // the port went away
        back,             // it is back; the gate runs again
        refused,          // the gate refused the programmer: the lane stops
        record_lost,      // the record cannot take a row: no chip is burnt until it can
        record_back,      // it takes rows again: chips are taken again
        awaiting_removal, // a chip there at the start, or one with a result there after a reconnection: not burnt
        earlier_burn_interrupted, // a run that died left a burn unfinished on this programmer: its chip is set aside
        quota_pending,            // the lot's last places are held by burns under way: the chip waits
        quota_reached,            // the job's quota of passed chips is reached: the line takes no more
        failures_in_a_row,        // the last chips failed in a row: the lane waits for the operator (check the socket)
        resumed,                  // the operator's word: the lane takes chips again
    };
    LaneEvent() = default;
    // An event of this kind, its other fields to be filled in.
    LaneEvent(Kind of) : kind(of) {}

    Kind kind = Kind::ready;
    QString port;
    QString serial; // the programmer's serial number, once known
    ChipReply chip = ChipReply::none;
    bool passed = false;    // result
    bool set_aside = false; // result: a chip whose burn failed, to be put aside
    // result: its row could not be finished and stays "started", as a run
    // that died would leave it; the chip is set aside
    bool row_unfinished = false;
    QString reason;      // result: why it failed (a reason name)
    QString message;     // what the operator reads
    double cycle_ms = 0; // result: from the chip's first answer to its result
    int percent = 0;     // burn_progress: as the window's bar shows it, never 100 before the result
    QDateTime at;
};

using LaneEvents = std::function<void(const LaneEvent&)>;

// One programmer of the production mode, on its own thread: the version gate
// once, the port connection opened once, then for every chip put on it:
// waiting for it, seating it (two answers in a row), burning it once, its
// result, and waiting for its removal. A programmer that goes away is looked
// for again, and gated again when it is back.
class ProductionLane {
public:
    struct Setup {
        QString port;
        KeyKind kind = KeyKind::kirn;
        const KeyInput* keys = nullptr;
        Timing timing;
        Record* record = nullptr; // may be null
        const RunIdentity* identity = nullptr;
        DiagnosticSink* diagnostics = nullptr;
        WireTrace* trace = nullptr;
        int quota = 0;               // passed chips of the job's lot to stop at; 0: none (needs a database record)
        int stop_after_failures = 0; // chips failed in a row that stop the lane until the operator's word; 0: never
    };

    ProductionLane(Setup setup, Lane& lane, LaneEvents events);

    // Until the lane is told to wind down (and any burn under way has ended) or to stop.
    void run();

private:
    class Port;

    void connect(Port& port);
    // Closes the record's rows of burns that never ended on this programmer
    // and tells the operator; true when there were any. Once per connection,
    // or until the record could be asked.
    bool check_unfinished_burns();
    void serve_chips(Port& port);
    std::optional<ChipReply> wait_for_chip(Port& port);
    void wait_for_removal(Port& port);
    // A chip seated while the record cannot take a row waits on the board:
    // the chip that answers once the record takes rows again, or nothing
    // when it was taken out first.
    std::optional<ChipReply> hold_for_record(Port& port, const QString& why);
    // The seated chip waits on the board, the programmer still asked, until
    // `ready`: the chip that answers then, or nothing when it was taken out
    // first. `announce` says why, once.
    std::optional<ChipReply> hold_chip(Port& port, const LaneEvent& announce, const std::function<bool()>& ready);
    // Whether the record can take a row now; said to the operator when that changes.
    bool record_takes_rows();
    // The record refused a chip's row: taken as down for a while.
    void record_refused(const QString& why);
    void record_changed(bool up, const QString& why);
    // Says when the programmer stops answering (and why, if known) or answers again.
    void note_answering(bool answering, const QString& why = QString());
    // One identification request: the chip that answered, or nothing within the poll.
    std::optional<ChipReply> poll(Port& port);
    // How a burn went as far as its start: when it was not burnt, nothing was sent.
    enum class BurnStart { burnt, row_refused, quota_pending, quota_reached };
    BurnStart burn_chip(Port& port, ChipReply chip);
    // After a pass: whether the job's quota is reached now, said when it is.
    bool quota_reached_after_pass();
    // A lane held after chips failed in a row waits here for the operator's word.
    void wait_for_operator();
    void refuse_chip(ChipReply chip);
    void finish_chip(PortOutcome& outcome, const std::optional<QString>& begun_uid);
    void emit_event(LaneEvent event);
    bool pause(int ms);

    Setup setup_;
    Lane& lane_;
    LaneEvents events_;
    std::optional<VersionReport> report_;
    QString serial_;
    QDateTime seated_at_;
    qint64 seated_ms_ = 0;
    bool answering_ = true;
    bool record_up_ = true;           // as last told
    QElapsedTimer record_refused_at_; // the last row the record refused
    QString record_refusal_;          // and why
    int failures_in_a_row_ = 0;       // burns failed since the last pass
    bool awaiting_removal_ = false; // a chip had its result, or was there at the start, and has not been seen to leave
    bool served_ = false;           // chips have been served since the lane started
    bool unfinished_checked_ = false;
    bool unfinished_burns_ = false; // a burn that never ended was found on this programmer
};
