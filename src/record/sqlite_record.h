// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

#include "record/record.h"

// The SQLite record: the embedded default for one station. Several processes
// may write one file at once; each waits for the others' locks within the busy bound.
std::unique_ptr<Record> open_sqlite_record(const QString& path, const RecordSettings& settings, QString& error);
