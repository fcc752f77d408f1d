// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

class Record;

// The CSV record: one line per finished row, appended and flushed to the disk
// before the write returns. Its format has no "started" line, no station and no
// run id: begin() writes nothing. It answers questions by reading itself.
std::unique_ptr<Record> open_csv_record(const QString& path, QString& error);

// The CSV record's columns, in their order.
QStringList csv_record_header();
