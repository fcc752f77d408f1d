// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct CliEnvironment;
struct CliOptions;
class OutputLines;

// `burn --auto`: the production mode. Every chip put on one of the
// programmers is burnt once, counted and recorded, with no command typed.
int run_production(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err);
