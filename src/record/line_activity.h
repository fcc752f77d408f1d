// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "record/record_row.h"

// What a live view of the line asks the record beside its summary: the
// newest rows, who worked when, and whose chips keep failing. A database
// answers each from an index, whatever the size of the record.

// A row with the number its database gave it on arrival: a row that arrives
// later has a higher number, so that a reader can ask for the rows after the
// last one it has. A row written "started" is finished later under the same
// number.
struct NumberedRow {
    qint64 id = 0;
    StoredRow stored;
};

// A station the record knows, and when its newest row began.
struct StationActivity {
    QString station;
    QDateTime last_row_utc;
};

// A programmer of a station, as its rows name it.
struct ProgrammerName {
    QString station;
    QString serial_number;
};

// A programmer's chips that failed one after another at the end of its rows,
// since its last chip that passed: failed after something was sent, or
// interrupted. Chips refused with nothing sent and rows still started neither
// count nor end the run.
struct FailureRun {
    QString station;
    QString serial_number;
    int failures = 0;
};

// An index these questions are answered by: a record's tables get it when
// they are made, and a record made by an earlier version gets it from
// Record::add_view_indexes().
struct ViewIndex {
    QString name;
    QString columns; // of record_rows, as CREATE INDEX names them
    QString rows;    // the rows it holds, as a WHERE clause; empty: all
    QString statement() const;
};
QList<ViewIndex> view_indexes();
