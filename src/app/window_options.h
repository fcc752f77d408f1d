// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The options of the window's own that name its record, as vostrel-cli takes
// them: --record TARGET, --station NAME, --operator NAME, each also as
// --option=VALUE.
struct RecordOptions {
    QString record; // empty: the window records nothing
    QString station;
    QString operator_name;
};

struct ParsedRecordOptions {
    RecordOptions options;
    QString error; // a usage error, in vostrel-cli's words; empty when none
};

// Takes the record's options out of the arguments, leaving the rest (Qt's)
// in `argv` in their order, with `argc` lowered to match, so that Qt never
// reads them as its own.
ParsedRecordOptions take_record_options(int& argc, char* argv[]);
