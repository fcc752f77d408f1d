// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

#include <QFile>
#include <QStringList>

#include "cli/exit_status.h"
#include "production/job_file.h"
#include "production/key_input.h"
#include "production/run_identity.h"
#include "production/shared_stream.h"
#include "production/wire_trace.h"
#include "record/record.h"

struct CliEnvironment;
struct CliOptions;
class OutputLines;

// What a run on programmers needs before its first byte, each checked in
// turn so that a run that cannot be recorded or traced sends nothing: the key
// file (checked) or the job, the firmware files, the record, the trace, the ports.
struct RunSetup {
    std::optional<KeyInput> keys;
    KeyKind kind = KeyKind::kirn; // load and burn: from --kind, or from the job
    std::optional<JobFile> job;   // burn --auto --job: what `keys` and `kind` come from
    std::unique_ptr<Record> record;
    RunIdentity identity;
    std::unique_ptr<QFile> trace_file;
    std::unique_ptr<SharedStream> trace_stream;
    std::unique_ptr<WireTrace> trace;
    bool trace_to_err = false;
    QStringList ports;
};

// Nothing, with the lines on `err` and the status in `status`, when the run cannot start.
std::optional<RunSetup> prepare_run(const CliOptions& options, const CliEnvironment& env, OutputLines& err,
                                    ExitStatus& status);
