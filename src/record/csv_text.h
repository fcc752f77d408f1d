// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One CSV line (RFC 4180 quoting), without its line end.
QString csv_line(const QStringList& fields);

// The record that begins at `from` (RFC 4180: quoted fields may hold commas,
// quotes and line ends), and in `next` where the text after its line end
// (CRLF or LF) begins.
QStringList csv_record_at(const QString& text, int from, int* next);

// The records of a CSV text. Empty lines are skipped.
QList<QStringList> csv_records(const QString& text);

// Whether the text at `at` is a line end, which no record begins with.
bool csv_line_end_at(const QString& text, int at);
