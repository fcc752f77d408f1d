// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct CliOptions;
class OutputLines;

// `job create`: a job written from a key file that passes the check of its
// kind, never from one that fails. `job show`: a job's hash and the rest.
// Returns the exit status; nothing is written on bad input.
int run_job(const CliOptions& options, OutputLines& out, OutputLines& err);
