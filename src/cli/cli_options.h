// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "programming/key_check.h"
#include "protocol/chip_kinds.h"
#include "record/record.h"

enum class CliCommand { ports, check, identify, version, load, burn, prin, update, record, serve, job };
enum class RecordQuery { summary, export_rows };
enum class JobAction { create, show };

// What one invocation asks for, checked for consistency.
struct CliOptions {
    CliCommand command = CliCommand::ports;
    QStringList ports;           // --port, in the order given
    QString key_file;            // check, load, burn, job create
    std::optional<KeyKind> kind; // check, load, job create and burn (always given, but beside --job)
    PrinLevel prin_level = PrinLevel::soft_3_5V;
    QString firmware;      // update
    QString avrdude_conf;  // update; empty: avrdude's own
    QString trace;         // empty: none; "-": standard error
    QString record;        // empty: none; a .csv, .sqlite or .db path, or a postgresql:// URL
    QString station;       // empty: the host name
    QString operator_name; // empty: the login name
    bool json = false;
    bool verbose = false; // the flows' diagnostic lines on standard error
    // The production mode (burn --auto).
    bool automatic = false;
    bool yes = false;            // no confirmation asked before the first chip
    bool quiet = false;          // no bell on a failure
    bool no_record = false;      // run without --record, said plainly
    int stop_after_failures = 3; // failures in a row that hold a lane; 0: never
    // record summary|export
    RecordQuery record_query = RecordQuery::summary;
    QDateTime since_utc; // rows from then on; invalid: from the first row
    QDateTime until_utc; // rows before then; invalid: to the last row
    bool csv = false;    // export: always CSV

    // Only the rows of a lot and of a job: the job's SHA-256 (lower-case
    // hex), or a job file, hashed when the record is asked.
    QString rows_lot;
    QString rows_job_sha256;
    QString rows_job_file;
    SummaryGrouping summary_by = SummaryGrouping::station_and_programmer; // summary
    // job create|show, and the job burn --auto runs
    JobAction job_action = JobAction::create;
    QString job_file;   // burn --auto --job, job show
    QString job_output; // job create -o
    QString job_lot;    // job create; empty: none
    QString job_label;  // job create; empty: none
    int job_quota = 0;  // job create; 0: none
    // serve
    QString listen = QStringLiteral("127.0.0.1:8080"); // ADDRESS:PORT
    QString token_file;                                // empty: none
    bool no_auth = false;                              // no token off the loopback address either
};

struct ParsedCommandLine {
    enum class Action { run, help, version, usage_error };
    Action action = Action::usage_error;
    CliOptions options;
    QString error; // usage_error: what is wrong, one line
};

// Parses the program's arguments (the program name first) with QCommandLineParser.
ParsedCommandLine parse_command_line(const QStringList& arguments);

// The --help text: usage line, commands, options, exit statuses, examples.
QString usage_text();
// The line a usage error ends with.
QString usage_hint();
// The command's name as typed ("burn").
QString command_name(CliCommand command);
// "kirn" or "olva", as typed.
QString kind_word(KeyKind kind);
