// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

class Record;
struct RecordSettings;

// The CSV record: one line per finished row, appended whole under the file's
// lock and flushed to the disk before the write returns, or not at all. Its
// format has no "started" line, no station and no run id: begin() writes
// nothing. It answers questions by reading itself, past damaged lines.
std::unique_ptr<Record> open_csv_record(const QString& path, const RecordSettings& settings, QString& error);

// The CSV record's columns, in their order: the ten of earlier versions, then
// job_sha256, lot, label and firmware_version. A file an earlier version made
// keeps its ten; both are read.
QStringList csv_record_header();
