// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

#include "record/record.h"

// The PostgreSQL record: one server for many stations. A server out of reach
// at the start fails the open. A server lost later sends the rows to a local
// SQLite spool, which goes to the server, in order and once, when it is back
// (tried every reconnect interval) or at the next open of the same server.
std::unique_ptr<Record> open_postgres_record(const QString& url, const RecordSettings& settings, QString& error);

// Where a lost server's rows wait: `spool_folder`, or $XDG_STATE_HOME/vostrel
// (~/.local/state/vostrel when XDG_STATE_HOME is not set).
QString spool_folder(const RecordSettings& settings);

// The rows waiting in the spool of the server `url` names, counted without the
// server: for the line that says a server is out of reach. 0 without a spool.
int rows_waiting_in_spool(const QString& url, const RecordSettings& settings);
