// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

// A time a question to the record names (--since, --until, the interface's
// since and until): a date or a date and time as ISO 8601 writes them, in
// local time unless it names its offset. A date is the start of that day, or
// for the end of a range (`end_of_day`) the start of the next, so that a
// range "until 2026-12-15" keeps the 15th. Invalid when `text` is neither.
QDateTime query_time(const QString& text, bool end_of_day);
