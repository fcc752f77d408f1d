// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QDateTime>
#include <QList>
#include <QString>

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

struct RecordTotals {
    int passed = 0;
    int failed = 0;
    int started = 0; // begun and never finished: a process that died in the middle
};

struct SummaryFilter {
    QDateTime since_utc; // invalid: every row
    QString station;     // empty: every station
    QString command;     // empty: every command
};

// One group of the summary: a station, a programmer, a chip kind and a command.
struct SummaryLine {
    QString station;
    QString serial_number;
    QString chip;
    QString command;
    int passed = 0;
    int failed = 0;
    int started = 0;
    double mean_cycle_ms = 0; // over the passed and failed rows; 0 when there are none

    // passed / (passed + failed); nothing when no row has finished.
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

    // Every row, oldest first (by time, then by arrival).
    virtual QList<StoredRow> rows() = 0;
    // Rows for a station, key file and command since local midnight (the production counters).
    virtual RecordTotals totals_today(const QString& station, const QString& key_file_sha256,
                                      const QString& command) = 0;
    // Per station, programmer, chip kind and command, sorted by them.
    virtual QList<SummaryLine> summary(const SummaryFilter& filter) = 0;
    // Every row as CSV (export_header() first), oldest first.
    void export_csv(QIODevice& out);
};

// The export's columns: the CSV record's ten, then station, operator,
// program_version, run_id and row_uid.
QStringList export_header();
QStringList export_fields(const StoredRow& row);

// The summary of `rows` as a record computes it: what the CSV record answers
// with, and what a database's answer must agree with.
QList<SummaryLine> summarize(const QList<StoredRow>& rows, const SummaryFilter& filter);

// Local midnight of today, in UTC.
QDateTime start_of_today_utc();
