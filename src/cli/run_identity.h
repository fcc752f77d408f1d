// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct CliOptions;

// Who and what a run's record rows name besides their port: one id for the
// run, the station (--station, or the host name), the operator (--operator,
// or the login name) and the program's version.
struct RunIdentity {
    QString run_id;
    QString station;
    QString operator_name;
    QString program_version;
};

RunIdentity run_identity(const CliOptions& options);
