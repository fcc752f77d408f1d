// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QDateTime>
#include <QList>
#include <QString>

#include "record/line_activity.h"
#include "record/record_row.h"
#include "record/target_mask.h"

class QIODevice;

// A write or a question the record could not serve. The text names the target
// as masked_target() shows it and never holds a password.
class RecordError : public std::runtime_error {
public:
    explicit RecordError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    QString text() const { return text_; }

private:
    QString text_;
};

// A request the record did not serve within its bound: the database or its
// server stopped answering, and the request may still be under way.
class RecordTimeout : public RecordError {
public:
    using RecordError::RecordError;
};

struct RecordSettings {
    int busy_bound_ms = 10000;        // how long a busy database (lock, server) is waited for
    int reconnect_interval_ms = 5000; // how often a lost server is tried again while rows spool
    QString spool_folder;             // empty: $XDG_STATE_HOME/vostrel (default ~/.local/state/vostrel)
};

// What begin() hands back for its finish().
struct RecordRowId {
    QString uid;
};

// How a job's lot stands against its quota.
struct QuotaCount {
    int passed = 0;
    int under_way = 0; // begun and not finished, by a run that may still be burning
};

struct RecordTotals {
    int passed = 0;
    int failed = 0;
    int started = 0;     // begun and never finished: a process that died in the middle
    int interrupted = 0; // such a row, closed by a later run on its programmer
};

// Which rows a question is about.
struct RowFilter {
    QDateTime since_utc; // rows at or after this instant; invalid: from the first row
    QString station;     // empty: every station
    QString command;     // empty: every command
    QDateTime until_utc; // rows before this instant; invalid: to the last row
    // Given as {} so that a filter may still be written with the four above alone.
    QString lot{};        // empty: every lot
    QString job_sha256{}; // empty: every job

    bool matches(const RecordRow& row) const;
};

// The commands that work on a chip (burn, load, prin): only their rows have a
// yield and a mean cycle. identify, version and update change no chip.
bool command_programs_chip(const QString& command);

// The reasons of a chip refused with nothing sent: the wrong kind, a key file
// refused, an empty socket. Such a row is no chip that was worked on.
bool reason_sent_nothing(const QString& reason);
QStringList reasons_that_send_nothing();

// What the summary's groups are, beside the chip kind and the command: a
// station's programmers (station and serial number), a station, a programmer
// wherever it stood (its serial number), a lot, a job (its SHA-256, with the
// lot and label it names), an operator, or a day in local time.
enum class SummaryGrouping { station_and_programmer, station, programmer, lot, job, operator_name, day };

// One group of the summary: a chip kind and a command, and what the grouping
// names; the names the grouping leaves out are empty.
struct SummaryLine {
    QString station;
    QString serial_number;
    QString chip;
    QString command;
    QString lot;
    QString job_sha256;
    QString label;
    QString operator_name;
    QString day; // "2026-12-15", local time
    int passed = 0;
    int failed = 0;      // failed once something was sent
    int refused = 0;     // failed with nothing sent (reason_sent_nothing())
    int interrupted = 0; // may have been burnt, set aside
    int started = 0;
    double mean_cycle_ms = 0; // over the passed and failed rows; 0 when there are none

    // passed / (passed + failed + interrupted) for a command that works on a
    // chip: refused chips were never worked on, and an interrupted one is set
    // aside. Nothing for any other command, or when no such row exists.
    std::optional<double> yield() const;
    bool operator==(const SummaryLine& other) const;
};

enum class RecordKind { csv, sqlite, postgresql };

// By the target's form: a path ending in .csv, in .sqlite or .db, or a
// postgresql:// (postgres://) URL; nothing for any other.
std::optional<RecordKind> record_kind(const QString& target);

// The production record behind one interface. Thread-safe: the lanes of one
// process call it from their own threads at once. Every write is durable when
// it returns; every failure is a RecordError.
class Record {
public:
    using RowId = RecordRowId;

    // Opens the record `target` names (see record_kind()), creating its file
    // or tables when missing. Nothing, with a line naming the masked target and
    // the reason in `error`, when it cannot: a PostgreSQL server out of reach
    // is one such reason, so that a run stops before any byte is sent.
    static std::unique_ptr<Record> open(const QString& target, const RecordSettings& settings, QString& error);

    virtual ~Record();

    // A row in the state "started", durable when this returns.
    virtual RowId begin(const RecordRow& row) = 0;
    // The begun row, now passed or failed with its reason and duration.
    virtual void finish(const RowId& id, const RecordRow& row) = 0;
    // A finished row in one step.
    virtual void append(const RecordRow& row) = 0;

    // True while the server is lost: rows go to the local spool, or wait on
    // a server that stopped answering. No new chip is to be taken meanwhile.
    virtual bool spooling() const { return false; }
    // Rows waiting in the spool; 0 for the file records.
    virtual int spooled_rows() const { return 0; }
    // The target as it may be shown: password masked.
    virtual QString shown_name() const = 0;

    // Ends the record's work: what is queued is written and the connections
    // closed. False when that has not ended within `bound_ms` (a server that
    // stopped answering holds a request): the record is then still in use and
    // must not be destroyed; the process can only end without it.
    virtual bool close(int bound_ms)
    {
        (void)bound_ms;
        return true;
    }
    // From now on no call waits more than `grace_ms` from now, close() included:
    // the run is stopping at once, and a row that cannot be written by then
    // is left as it stands (a begun row stays "started").
    virtual void hurry(int grace_ms) { (void)grace_ms; }

    // Closes as `interrupted` (reason "process_ended") every row still
    // `started` for this station and programmer (serial number), and returns
    // them as they now stand, oldest first; empty when there are none. Call it
    // holding the programmer's port, so that no live run is burning there.
    // Rows of the run `except_run_id` are left alone: a programmer of the
    // calling run that shares the serial number may be burning under them.
    virtual QList<StoredRow> close_unfinished(const QString& station, const QString& serial_number,
                                              const QString& except_run_id) = 0;

    // Begins `row` as begin() does, but only while fewer than `quota` burns of
    // its job and lot (row.job_sha256, row.lot) have passed or are under way
    // (begun at or after `live_since_utc` and not finished; an older begun row
    // is a dead run's), counted across every station that shares the record
    // and begun in the same transaction, so that two stations never pass more
    // than the quota between them. Nothing, with the count as it stood in
    // `count`, when the quota is taken. A file record cannot: RecordError.
    virtual std::optional<RowId> begin_within_quota(const RecordRow& row, int quota, const QDateTime& live_since_utc,
                                                    QuotaCount& count);
    // The same count, beginning nothing.
    virtual QuotaCount quota_count(const QString& job_sha256, const QString& lot, const QDateTime& live_since_utc);

    // Every row, oldest first (by time, then by arrival).
    QList<StoredRow> rows() { return rows_matching(RowFilter{}); }
    // The rows `filter` lets through, oldest first.
    virtual QList<StoredRow> rows_matching(const RowFilter& filter) = 0;
    // Rows for a station, key file and command since local midnight (the production counters).
    virtual RecordTotals totals_today(const QString& station, const QString& key_file_sha256,
                                      const QString& command) = 0;
    // Per `grouping`, chip kind and command, sorted by them.
    virtual QList<SummaryLine> summary(const RowFilter& filter, SummaryGrouping grouping) = 0;
    // Per station, programmer, chip kind and command.
    QList<SummaryLine> summary(const RowFilter& filter)
    {
        return summary(filter, SummaryGrouping::station_and_programmer);
    }
    // The rows `filter` lets through as CSV (export_header() first), oldest
    // first, each cell guarded against a spreadsheet's formulas (export_cell()).
    void export_csv(QIODevice& out, const RowFilter& filter = RowFilter{});

    // The questions of a live view of the line (line_activity.h). A database
    // answers them from its indexes; a CSV file refuses with a RecordError.
    // The rows after number `after_id`, at most `limit`, in the order they arrived.
    virtual QList<NumberedRow> rows_after(qint64 after_id, int limit);
    // The newest `count` rows, in the order they arrived.
    virtual QList<NumberedRow> newest_rows(int count);
    // Every station the record knows, by name, with the time of its newest row.
    virtual QList<StationActivity> station_activity();
    // Each of `programmers` with its failures in a row, in the same order.
    virtual QList<FailureRun> failure_runs(const QList<ProgrammerName>& programmers);
    // Adds the indexes of view_indexes() that a record made by an
    // earlier version lacks; what could not be added, a line each (the view
    // then answers more slowly). Nothing to do for a file.
    virtual QStringList add_view_indexes() { return {}; }

    // Lines of a file record that could not be read (a line cut short by a
    // full disk, two lines run together) and were left out of the last answer
    // to rows_matching(), summary() or totals_today(); 0 for a database.
    virtual int damaged_lines() const { return 0; }
};

// The export's columns: the CSV record's first ten, then station, operator,
// program_version, run_id and row_uid, then the job's: job_sha256, lot, label
// and firmware_version.
QStringList export_header();
QStringList export_fields(const StoredRow& row);

// A cell as the export writes it: a value a spreadsheet would run as a formula
// (beginning with =, +, -, @, a tab or a carriage return) gets a leading
// apostrophe, which spreadsheets show as text. Every other value as it is.
QString export_cell(const QString& value);

// The summary of `rows` as a record computes it: what the CSV record answers
// with, and what a database's answer must agree with.
QList<SummaryLine> summarize(const QList<StoredRow>& rows, const RowFilter& filter,
                             SummaryGrouping grouping = SummaryGrouping::station_and_programmer);

// Local midnight of today, in UTC.
QDateTime start_of_today_utc();
