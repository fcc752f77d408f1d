// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "production/key_input.h"

struct RunIdentity;

// The version of the job document this program writes, and the only one it reads.
constexpr int job_schema_version = 1;
// A job holds at most a few hundred keys and a few names: a file far past
// this is no job, and reading it whole would hold the line for nothing.
constexpr qint64 job_file_max_bytes = 1024 * 1024;
// The largest quota a job may set: far beyond any order, and a count every
// record keeps exactly.
constexpr int job_quota_max = 1000000000;

// What an engineer prepares and an operator can only run: the chip kind, the
// keys themselves, so that the job is all that is burnt, the lot or work
// order, the quota and a label.
struct Job {
    KeyKind kind = KeyKind::kirn;
    QList<int> keys;
    QString lot;   // empty: none
    int quota = 0; // 0: none
    QString label; // empty: none
};

// A job as read from its file. Its identity is the SHA-256 of the file's
// bytes: a job changed in any byte is another job.
struct JobFile {
    QString given_path;    // as the operator typed it, for messages
    QString absolute_path; // what the record names
    QByteArray sha256_hex;
    Job job;
};

// The job's JSON document as `job create` writes it.
QByteArray job_document(const Job& job);

// Reads a job document strictly: valid JSON, a known schema version, no field
// it does not know (a misspelt "quota" would otherwise run without one), a
// known kind, keys that pass the key check of that kind (the check `check`
// runs), a quota from 1 to job_quota_max when there is one, and a lot and
// label without control characters. Nothing, with what is wrong in `error`,
// when it is not such a job.
std::optional<Job> parse_job(const QByteArray& bytes, QString& error);

// Reads and parses the job file `path`; refuses, without blocking, anything
// that is not a regular file and any file larger than job_file_max_bytes.
// Nothing, with one line naming the file and what is wrong in `error`.
std::optional<JobFile> read_job_file(const QString& path, QString& error);

// Writes `job` to `path` whole or not at all (a temporary file beside it,
// renamed), never over an existing file. The SHA-256 of what was written in
// `sha256_hex`; false, with one line naming the file and the reason in `error`.
bool write_job_file(const QString& path, const Job& job, QByteArray& sha256_hex, QString& error);

// The job as the lane engine takes a key file, so that it runs unchanged: its
// rows name the job file as their key file (its absolute path) and its
// SHA-256 as the key file's, since the job file is what was burnt.
KeyInput job_key_input(const JobFile& job);

// The run's identity names the job: its SHA-256, lot and label.
void name_job(RunIdentity& identity, const JobFile& job);

// The first 12 hex digits of the job's SHA-256, as arming asks for them.
QString job_short_hash(const JobFile& job);
