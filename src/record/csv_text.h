// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One CSV line (RFC 4180 quoting), without its line end.
QString csv_line(const QStringList& fields);

// The records of a CSV text (RFC 4180: quoted fields may hold commas, quotes
// and line ends; CRLF or LF between records). Empty lines are skipped.
QList<QStringList> csv_records(const QString& text);
