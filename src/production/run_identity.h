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
};

// A new run's identity: `station` and `operator_name` as given, an empty one
// naming the host and the login instead.
RunIdentity run_identity(const QString& station, const QString& operator_name);
