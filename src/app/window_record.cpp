// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_record.h"

#include <chrono>
#include <utility>

#include "production/record_rows.h"
#include "production/unfinished_burns.h"
#include "protocol/command_output.h"

namespace {

// The command word each row carries. Every burn row, whether it was begun before the first byte or
// written only after the burn failed to begin, uses the first. A RAM load's row uses the second.
const QString burn_command = QStringLiteral("burn");
const QString load_command = QStringLiteral("load");

// Turns how the monitor saw the work end into the reason a row stores. WorkEnd::done is the only
// value that maps to succeeded, and ended_row pairs exactly that value with a passed result.
PortReason reason_of(WorkEnd end)
{
    switch (end) {
    case WorkEnd::done:
        return PortReason::succeeded;
    case WorkEnd::no_reply:
        return PortReason::no_reply;
    case WorkEnd::lost:
        return PortReason::lost;
    case WorkEnd::not_completed:
        return PortReason::burn_not_completed;
    case WorkEnd::wrong_kind:
        return PortReason::wrong_chip_kind;
    case WorkEnd::no_keys:
        return PortReason::key_file_rejected;
    case WorkEnd::stopped:
        return PortReason::interrupted;
    }
    // Reached only for a value outside the listed enumerators. Such a row is stored as lost.
    return PortReason::lost;
}

// The log line said when Record::open failed, with the record's own reason filled in. It also
// tells the operator that no burn runs without a journal entry.
QString open_failed_text(const QString& why)
{
    return QStringLiteral("Журнал учёта не открыт: %1. Без записи в журнал прожиг не выполняется").arg(why);
}

// `why` is either the reason the record is not open, a RecordError's text, or server_lost_text
// while the rows are spooling.
QString burn_held_back_text(const QString& why)
{
    return QStringLiteral("Прожиг не начат: запись о нём не внесена в журнал учёта (%1)").arg(why);
}

// The line a Say receives when write_end could not store a finished or appended row. The work
// itself has already ended by then.
QString row_not_written_text(const QString& why)
{
    return QStringLiteral("Результат не записан в журнал учёта: %1").arg(why);
}

// Shows one row that close_unfinished_burns closed: its start time converted from UTC to local
// time as yyyy-MM-dd HH:mm:ss, and its port. It tells the operator to set that chip aside.
QString unfinished_burn_text(const StoredRow& stored)
{
    return QStringLiteral("Прожиг на этом программаторе, начатый %1 на порту %2, не был завершён: его микросхема "
                          "могла быть прожжена, отложите её. В журнале учёта он отмечен как прерванный")
        .arg(stored.row.time_utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), stored.row.port);
}

// Logged once, after every unfinished burn is listed, so the operator knows this burn did not
// start and must be asked for again.
QString unfinished_held_back_text()
{
    return QStringLiteral("Прожиг не начат: если на программаторе стоит микросхема того прожига, снимите её; затем "
                          "повторите прожиг");
}

// The count is the number of rows spooled at the moment the change is noticed. Later rows do not
// update it, because say_spool_change speaks only on a change.
QString spooling_text(const Record& record)
{
    return QStringLiteral("Сервер журнала учёта %1 недоступен: записи ждут в локальной очереди (%2) и будут "
                          "переданы, когда он ответит")
        .arg(record.shown_name(), QString::number(record.spooled_rows()));
}

// A reason, not a whole line: burn_starting wraps it in burn_held_back_text when it refuses a burn
// while spooling.
QString server_lost_text(const Record& record)
{
    return QStringLiteral("сервер %1 недоступен").arg(record.shown_name());
}

// Said once, when say_spool_change sees spooling turn off after it had been said to be on.
QString spool_sent_text(const Record& record)
{
    return QStringLiteral("Сервер журнала учёта %1 снова принимает записи").arg(record.shown_name());
}

// The lambda holds `out` by reference, so it lives only as long as the command's output does.
// Every use here passes it straight into write_end or say_spool_change within the same call.
WindowRecord::Say said_on(CommandOutput& out)
{
    return [&out](const QString& line) { out.append_log(line); };
}

// With no key file of that kind held, the row gets no key input, and ended_row and burn_starting
// pass a null pointer to record_row.
std::optional<KeyInput> key_input_of(const std::optional<KeyFileOrigin>& origin)
{
    if (!origin)
        return std::nullopt;
    KeyInput keys;
    keys.absolute_path = origin->absolute_path;
    keys.sha256_hex = origin->sha256_hex;
    return keys;
}

} // namespace

// The queued connection makes say_opening_failed run on this object's thread rather than on the
// opener's. The opener captures `this`, so the destructor and close() join it before any member it
// writes can go.
WindowRecord::WindowRecord(const QString& target, const RunIdentity& identity, const Timing& timing, QObject* parent)
    : QObject(parent), identity_(identity), timing_(timing)
{
    connect(this, &WindowRecord::opening_failed, this, &WindowRecord::say_opening_failed, Qt::QueuedConnection);
    // Everything the opening produces (record, error, end of opening) is published under mutex_ in
    // one step. Waiters therefore never see a record without opening_ also being false.
    opener_ = std::thread([this, target] {
        RecordSettings settings;
        // The record gets the same busy bound that opened_record waits for the opening, and the
        // reconnect interval it retries a lost server with.
        settings.busy_bound_ms = timing_.record_busy_bound;
        settings.reconnect_interval_ms = timing_.record_reconnect_interval;
        QString why;
        std::unique_ptr<Record> record = Record::open(target, settings, why);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            record_ = std::move(record);
            open_error_ = why;
            opening_ = false;
            // A hurry() that came while the record was still opening set hurried_until_ but found
            // no record to pass the grace to. The opened record receives what is left of that
            // grace here.
            if (record_ && hurried_until_)
                record_->hurry(static_cast<int>(hurried_until_->remainingTime()));
        }
        // Notified after the lock is released. This wakes wait_opened and opened_record, whose
        // predicate now sees opening_ false.
        opening_changed_.notify_all();
        // Said from the window's event loop, which runs once the window has
        // connected to log_line.
        if (!why.isEmpty())
            emit opening_failed();
    });
}

// Reads open_error_ under the lock, because the opener thread wrote it there. By the time this
// queued call runs, the opener has already finished writing.
void WindowRecord::say_opening_failed()
{
    QString why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        why = open_error_;
    }
    emit log_line(open_failed_text(why));
}

// Joining first settles opening_ to false, so close() can fail here only when the record's own
// close does. release() then gives up ownership without deleting, and the record is left as the
// header describes.
WindowRecord::~WindowRecord()
{
    if (opener_.joinable())
        opener_.join();
    if (record_ && !close(timing_.record_busy_bound))
        (void)record_.release();
}

// Stops waiting as soon as the opening ends or hurry() has been called. A hurried window therefore
// gets false at once while the record is still opening.
bool WindowRecord::wait_opened(int bound_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    opening_changed_.wait_for(lock, std::chrono::milliseconds(bound_ms),
                              [this] { return !opening_ || hurried_until_.has_value(); });
    return record_ != nullptr;
}

// Blocks the calling thread for at most the busy bound. A hurry() ends that wait early, and the
// caller then gets null with the still-opening reason.
Record* WindowRecord::opened_record(QString& why)
{
    // A burn asked for right after the start waits for the opening, for no
    // longer than a busy record is waited for.
    std::unique_lock<std::mutex> lock(mutex_);
    opening_changed_.wait_for(lock, std::chrono::milliseconds(timing_.record_busy_bound),
                              [this] { return !opening_ || hurried_until_.has_value(); });
    if (record_)
        return record_.get();
    // Tells "not open yet" apart from "failed to open". In the failure case, open_error_ holds
    // Record::open's reason.
    why = opening_ ? QStringLiteral("журнал ещё открывается") : open_error_;
    return nullptr;
}

// Keeps one origin per chip kind, replacing any earlier file of that kind. work_on picks the one
// matching the work's chip when a row starts.
void WindowRecord::key_file_passed(const KeyFileOrigin& origin)
{
    std::lock_guard<std::mutex> lock(mutex_);
    (origin.kind == KeyKind::kirn ? kirn_file_ : olva_file_) = origin;
}

// The deadline counts from this call. A record already open is told directly, one still opening is
// told by the opener, and the notify releases anyone waiting for the opening.
void WindowRecord::hurry(int grace_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hurried_until_ = QDeadlineTimer(grace_ms);
    if (record_)
        record_->hurry(grace_ms);
    opening_changed_.notify_all();
}

// Refuses while opening, because the opener is about to write record_ under the lock. Once
// opening_ is false, joining is quick and record_ can be read without the lock.
bool WindowRecord::close(int bound_ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (opening_)
            return false;
    }
    if (opener_.joinable())
        opener_.join();
    if (!record_)
        return true;
    // The wait is the shorter of the two. For example, with a bound of 5000 ms and hurry(1000)
    // called 200 ms earlier, the record gets about 800 ms.
    QDeadlineTimer until(bound_ms);
    if (hurried_until_ && *hurried_until_ < until)
        until = *hurried_until_;
    if (!record_->close(static_cast<int>(until.remainingTime())))
        return false;
    record_.reset();
    return true;
}

// Only the latest report is kept, together with the port it came from. work_on attaches it only to
// work on that same port.
void WindowRecord::programmer_read(const QString& port, const VersionReport& report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    report_port_ = port;
    report_ = report;
}

// Takes a snapshot of the row as the work begins: port, chip, start time in UTC, the matching
// report and the key input. The elapsed timer that ended_row reads also starts here.
WindowRecord::Work WindowRecord::work_on(const QString& command, const QString& port, std::optional<ChipReply> chip)
{
    Work work;
    work.command = command;
    work.outcome.port = port;
    work.outcome.chip = chip;
    work.outcome.started_utc = QDateTime::currentDateTimeUtc();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The gate reads the report once, on the port first chosen: a
        // programmer on another port is one the window never asked.
        if (report_ && report_port_ == port)
            work.outcome.report = report_;
        // A KIRN chip takes the KIRN file. Any other chip, and work with no chip, takes the OLVA
        // file.
        work.keys = key_input_of(chip == ChipReply::kirn ? kirn_file_ : olva_file_);
    }
    work.since.start();
    return work;
}

// The duration is nanoseconds divided by 1e6, so 1 500 000 000 ns is stored as 1500 ms. Only
// WorkEnd::done gives a passed row; every other end gives a failed one.
RecordRow WindowRecord::ended_row(Work& work, WorkEnd end)
{
    work.outcome.reason = reason_of(end);
    work.outcome.duration_ms = work.since.nsecsElapsed() / 1e6;
    return record_row(identity_, work.command, work.outcome, work.keys ? &*work.keys : nullptr,
                      end == WorkEnd::done ? RecordResult::passed : RecordResult::failed);
}

// With a begun id, this finishes that started row; without one, it appends a new row. A record
// that is not open and a RecordError both end in one row_not_written_text line.
void WindowRecord::write_end(const std::optional<Record::RowId>& begun, Work& work, WorkEnd end, const Say& say)
{
    QString why;
    if (Record* record = opened_record(why)) {
        try {
            const RecordRow row = ended_row(work, end);
            if (begun)
                record->finish(*begun, row);
            else
                record->append(row);
            // Reached only after the row was taken. A spool change noticed here, in either
            // direction, is said once through the same Say.
            say_spool_change(*record, say);
            return;
        } catch (const RecordError& error) {
            why = error.text();
        }
    }
    say(row_not_written_text(why));
}

// spooling_said_ starts false, so the first row spooled is announced and nothing is said while the
// server works. The record's state is read outside the lock; only the flag is compared and set
// under it.
void WindowRecord::say_spool_change(const Record& record, const Say& say)
{
    const bool spooling = record.spooling();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spooling == spooling_said_)
            return;
        spooling_said_ = spooling;
    }
    say(spooling ? spooling_text(record) : spool_sent_text(record));
}

// Steps, in order: the record must be open, an earlier burn is closed as not completed, spooling
// refuses, unfinished burns refuse once, then the row is begun. A burn that gets true has a
// started row in burn_.
bool WindowRecord::burn_starting(BurnKind kind, const QString& port, CommandOutput& out)
{
    QString why;
    Record* record = opened_record(why);
    if (!record) {
        out.append_log(burn_held_back_text(why));
        return false;
    }
    // A burn handed over whose end the monitor never saw (the programmer
    // answered as idle in the middle of it): nothing says it completed.
    std::optional<BegunBurn> earlier;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking burn_ out under the lock means that a second call, or followed_burn_ended on the
        // monitor's thread, cannot finish the same row twice.
        earlier = std::exchange(burn_, std::nullopt);
    }
    if (earlier)
        write_end(earlier->id, earlier->work, WorkEnd::not_completed, said_on(out));

    // With its server lost the record keeps rows in its spool but can answer
    // no question: no burn is begun until the server takes rows again.
    if (record->spooling()) {
        say_spool_change(*record, said_on(out));
        out.append_log(burn_held_back_text(server_lost_text(*record)));
        return false;
    }
    // The work is built only after the refusals above, so its timer and start time begin at the
    // attempt that may actually run.
    Work work = work_on(burn_command, port, kind == BurnKind::kirn ? ChipReply::kirn : ChipReply::olva);
    try {
        // The command holds the programmer's port: no live run burns there.
        const QString serial_number =
            work.outcome.report ? serial_number_text(work.outcome.report->hardware_serial_number).value_or(QString())
                                : QString();
        // A run that died while burning here may have left its chip on the
        // board, burnt or half burnt: this burn is held back once, as
        // vostrel-cli holds it back, and the operator sets that chip aside.
        const QList<StoredRow> unfinished = close_unfinished_burns(*record, identity_, serial_number);
        // This burn gets a failed row of its own, reason earlier_burn_unfinished and never a begun
        // id. The rows just closed are listed first, so the operator sees which chip to set aside.
        if (!unfinished.isEmpty()) {
            for (const StoredRow& stored : unfinished)
                out.append_log(unfinished_burn_text(stored));
            out.append_log(unfinished_held_back_text());
            work.outcome.reason = PortReason::earlier_burn_unfinished;
            work.outcome.duration_ms = work.since.nsecsElapsed() / 1e6;
            record->append(record_row(identity_, work.command, work.outcome, work.keys ? &*work.keys : nullptr,
                                      RecordResult::failed));
            return false;
        }
        // The row is begun as "started" before the first byte is sent. If this throws, burn_ stays
        // empty and the burn is refused below.
        const Record::RowId id = record->begin(record_row(identity_, work.command, work.outcome,
                                                          work.keys ? &*work.keys : nullptr, RecordResult::started));
        say_spool_change(*record, said_on(out));
        // burn_ is shared with the monitor's thread, which finishes it through
        // followed_burn_ended, so it is set under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        burn_ = BegunBurn{id, std::move(work)};
        return true;
    } catch (const RecordError& error) {
        out.append_log(burn_held_back_text(error.text()));
        return false;
    }
}

// No row was begun for this burn, so write_end appends a fresh row with end's reason. Its duration
// is near zero, because work_on starts the timer here.
void WindowRecord::burn_not_begun(BurnKind kind, const QString& port, WorkEnd end, CommandOutput& out)
{
    // Closing the window before the first byte: nothing was burnt, nothing to say.
    if (end == WorkEnd::stopped)
        return;
    Work work = work_on(burn_command, port, kind == BurnKind::kirn ? ChipReply::kirn : ChipReply::olva);
    write_end(std::nullopt, work, end, said_on(out));
}

// Takes the begun burn out under the lock, exactly as followed_burn_ended does, so only one of the
// two ever writes its end.
void WindowRecord::burn_cut_short(WorkEnd end, CommandOutput& out)
{
    std::optional<BegunBurn> begun;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        begun = std::exchange(burn_, std::nullopt);
    }
    // Stopped in the middle of its opening exchange, the burn may have gone
    // far enough: its row stays "started", as a run that died leaves it, so
    // that the next run on this programmer sets the chip aside.
    if (!begun || end == WorkEnd::stopped)
        return;
    // Finishes the begun row with the end the command saw. Failures are said on the command's own
    // output.
    write_end(begun->id, begun->work, end, said_on(out));
}

// Called by the monitor when it sees the burn end, with no command output to write to. Lines
// therefore leave through the log_line signal.
void WindowRecord::followed_burn_ended(WorkEnd end)
{
    std::optional<BegunBurn> begun;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        begun = std::exchange(burn_, std::nullopt);
    }
    if (!begun)
        return;
    write_end(begun->id, begun->work, end, [this](const QString& line) { emit log_line(line); });
}

// A RAM load is for an OLVA chip only. No lock is taken, because ram_load_ is touched on the
// command's own thread alone.
void WindowRecord::ram_load_starting(const QString& port)
{
    ram_load_ = work_on(load_command, port, ChipReply::olva);
}

// std::exchange clears ram_load_, so an end with no start, or a second end, writes nothing.
void WindowRecord::ram_load_ended(WorkEnd end, CommandOutput& out)
{
    if (!ram_load_)
        return;
    Work work = *std::exchange(ram_load_, std::nullopt);
    write_end(std::nullopt, work, end, said_on(out));
}
