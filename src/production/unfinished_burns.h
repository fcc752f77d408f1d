// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include "record/record_row.h"

class Record;
struct RunIdentity;

// Rows a run that died left "started" on the programmer a port now holds:
// its lock is held, so no live run can be burning there. They are closed as
// interrupted, and the operator is told that the chip they were burning may
// well be burnt: set aside, never burnt again.
QList<StoredRow> close_unfinished_burns(Record& record, const RunIdentity& identity, const QString& serial_number);

// What the operator reads of them: when each began, on which port, and its row.
QString unfinished_burns_text(const QList<StoredRow>& rows);
