// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Who and what a run's record rows name besides their port: one id for the
// run, the station, the operator and the program's version.
struct RunIdentity {
    QString run_id;
    QString station;
    QString operator_name;
    QString program_version;
    // The job the run burns, when it burns one: the SHA-256 of its file, its
    // lot or work order and its label.
    QString job_sha256;
    QString lot;
    QString label;
};

// A new run's identity: `station` and `operator_name` as given, an empty one
// naming the host and the login instead.
RunIdentity run_identity(const QString& station, const QString& operator_name);

// Where `text` holds a control character (C0, DEL or C1), or -1: the station
// and operator names are written into the record's rows, a CSV line and a
// summary's table, where a newline or an escape would break them.
int control_character_in_name(const QString& text);
