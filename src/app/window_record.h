// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>

#include "link/timing.h"
#include "monitor/chip_work_watch.h"
#include "production/key_input.h"
#include "production/port_outcome.h"
#include "production/run_identity.h"
#include "programming/key_file_loader.h"
#include "record/record.h"

// The window's production record (--record): a row for each burn and RAM
// load, the rows vostrel-cli writes. A burn's row is begun before its first
// byte, and a burn whose row cannot be begun is not started, nor one while a
// lost server's rows wait in the spool, nor, once, one on a programmer where
// a dead run left a burn unfinished; the monitor finishes the row when the
// programmer reports the burn's end. A RAM load's row is written once the
// load has ended. What the record could not take is a line in the log pane.
//
// The record opens on a thread of its own (a PostgreSQL server may take half
// a minute to answer), so the window stands at once; a burn asked for
// meanwhile waits for the opening. Every call but those of ChipWorkWatch is
// made on the window's thread.
class WindowRecord : public QObject, public ChipWorkWatch {
    Q_OBJECT
public:
    WindowRecord(const QString& target, const RunIdentity& identity, const Timing& timing, QObject* parent = nullptr);
    // Joins an opening still under way. A record that could not be closed is
    // left as it is, never destroyed: its stuck worker may still use it.
    ~WindowRecord() override;

    const RunIdentity& identity() const { return identity_; }
    // Waits up to `bound_ms` for the opening to end; whether the record is open.
    bool wait_opened(int bound_ms);

    // The key file whose keys of `origin.kind` the window now holds.
    void key_file_passed(const KeyFileOrigin& origin);

    // The window is closing: no wait on the record lasts more than `grace_ms`
    // from now, the opening included, and a row it cannot write by then is
    // left as it stands (a burn's begun row stays "started").
    void hurry(int grace_ms);
    // Ends the record's work within `bound_ms` (or the grace of hurry()).
    // False when it did not end, or the record is still opening: it is then in
    // use by a thread nothing can call back, and the process is to end
    // without destroying it.
    bool close(int bound_ms);

    void programmer_read(const QString& port, const VersionReport& report) override;
    bool burn_starting(BurnKind kind, const QString& port, CommandOutput& out) override;
    void burn_not_begun(BurnKind kind, const QString& port, WorkEnd end, CommandOutput& out) override;
    void burn_cut_short(WorkEnd end, CommandOutput& out) override;
    void followed_burn_ended(WorkEnd end) override;
    void ram_load_starting(const QString& port) override;
    void ram_load_ended(WorkEnd end, CommandOutput& out) override;

    using Say = std::function<void(const QString& line)>;

signals:
    // A line for the log pane found away from a command: the opening's
    // failure, a followed burn's row that could not be finished.
    void log_line(const QString& line);
    // From the opening's thread, data-free: what it found waits under the lock.
    void opening_failed();

private:
    void say_opening_failed();

    // A row as it stands while its work runs.
    struct Work {
        QString command;
        PortOutcome outcome;
        std::optional<KeyInput> keys;
        QElapsedTimer since;
    };
    struct BegunBurn {
        Record::RowId id;
        Work work;
    };

    // The record once open; null, with the reason in `why`, when it is not.
    Record* opened_record(QString& why);
    Work work_on(const QString& command, const QString& port, std::optional<ChipReply> chip);
    RecordRow ended_row(Work& work, WorkEnd end);
    // Writes the row of work that ended; what the record could not take, or
    // that its server was lost or is back, is said through `say`.
    void write_end(const std::optional<Record::RowId>& begun, Work& work, WorkEnd end, const Say& say);
    // A server lost keeps the rows in a local spool: said once when the rows
    // begin to wait, and once when the server takes them again.
    void say_spool_change(const Record& record, const Say& say);

    const RunIdentity identity_;
    const Timing timing_;

    std::mutex mutex_;
    std::condition_variable opening_changed_;
    bool opening_ = true;
    std::unique_ptr<Record> record_;
    QString open_error_;
    std::optional<QDeadlineTimer> hurried_until_;
    QString report_port_; // the port whose programmer's report is known
    std::optional<VersionReport> report_;
    std::optional<KeyFileOrigin> kirn_file_;
    std::optional<KeyFileOrigin> olva_file_;
    std::optional<BegunBurn> burn_;
    bool spooling_said_ = false;
    std::optional<Work> ram_load_; // the command's own thread alone

    std::thread opener_;
};
