// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "programming/key_check.h"

// What the station is started with. A key file and a kind given together
// lead straight to the arming; whatever is missing is chosen in the window.
struct StationOptions {
    QString record;         // empty: nothing is recorded
    bool no_record = false; // the operator said plainly that the line runs without a record
    QString station;
    QString operator_name;
    QStringList ports; // empty: the programmers the port scan finds
    std::optional<KeyKind> kind;
    QString key_file;
    QString job_file;            // the kind and keys come from the job; never beside a kind or key file
    int stop_after_failures = 3; // chips failed in a row that hold a lane until the operator's word; 0: never
    bool yes = false;            // starts without the operator typing the key file's digits
    bool quiet = false;          // no sound on a FAIL
    bool verbose = false;        // the lanes' diagnostic lines on standard error
};

// The command line after Qt has taken its own options (the program's name
// first). Nothing, with the reason in `error`, when it cannot be used.
std::optional<StationOptions> parse_station_options(const QStringList& arguments, QString& error);

// --help's text. Plain English, as vostrel-cli's, and the manual page is made from it.
const char* station_usage();
