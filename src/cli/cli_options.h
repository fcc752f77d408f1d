#pragma once

#include <QString>
#include <QStringList>

#include "programming/key_check.h"
#include "protocol/prin.h"

enum class CliCommand { ports, check, identify, version, load, burn, prin, update };

// What one invocation asks for, checked for consistency.
struct CliOptions {
    CliCommand command = CliCommand::ports;
    QStringList ports;            // --port, in the order given
    QString key_file;             // check, load, burn
    KeyKind kind = KeyKind::olva; // check
    PrinLevel prin_level = PrinLevel::soft_3_5V;
    QString firmware;     // update
    QString avrdude_conf; // update; empty: avrdude's own
    QString trace;        // empty: none; "-": standard error
    QString record;
    bool json = false;
    bool verbose = false; // the flows' diagnostic lines on standard error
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
