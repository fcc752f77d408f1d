// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct CliEnvironment;
struct CliOptions;
class OutputLines;

// `record summary` and `record export`: what the production record holds,
// asked without a programmer.
int run_record_query(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err);
