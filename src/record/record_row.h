// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

// `interrupted`: a row left `started` by a run that ended in the middle of its
// burn (killed, a power cut), closed by the next run on the same programmer.
// The chip may or may not have been burnt; it never counts as passed.
enum class RecordResult { started, passed, failed, interrupted };

// "started", "passed", "failed" or "interrupted": what the databases hold and the export shows.
QString record_result_name(RecordResult result);
std::optional<RecordResult> record_result_from_name(const QString& name);

// One line of the production record: one command on one port, or one chip's cycle.
struct RecordRow {
    QString run_id;     // one per vostrel-cli run, shared by its rows
    QDateTime time_utc; // when the command on this port (or this chip's cycle) began
    QString command;    // "burn", "load", "prin", "identify", "version", "update"
    QString port;
    QString serial_number; // the programmer's serial as text ("005"), empty when unknown
    QString chip;          // "OLVA", "KIRN", "none" or empty
    QString key_file;      // absolute path, empty when none
    QString key_file_sha256;
    RecordResult result = RecordResult::started;
    QString reason; // a machine word such as burn_not_completed; empty when passed
    double duration_ms = 0;
    QString station;
    QString operator_name;
    QString program_version;
    // What the chip was burnt for, and on what: the job (the SHA-256 of its
    // file), its lot or work order and label, all empty without a job; the
    // programmer's firmware version from its version report ("2.3").
    QString job_sha256;
    QString lot;
    QString label;
    QString firmware_version;
};

// A row as a record holds it, with the unique id that makes a replayed row land once.
struct StoredRow {
    QString row_uid; // empty for the CSV record, whose lines carry none
    RecordRow row;
};

// The time as every back end writes it: UTC, milliseconds, "2024-05-01T08:30:00.250Z".
// Text of this one shape sorts as the times do.
QString record_time_text(const QDateTime& time);
QDateTime record_time_from_text(const QString& text);

// A fresh row uid: a UUID without braces.
QString new_row_uid();
