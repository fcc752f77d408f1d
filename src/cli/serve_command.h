// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct CliEnvironment;
struct CliOptions;
class OutputLines;

// `serve`: the line's live page and JSON interface over a database record,
// read-only, until Ctrl+C or SIGTERM (then 0). A CSV record is refused: it
// is read whole for every question, and its lines carry no ids to page by.
int run_serve(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err);
