// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct CliEnvironment;
struct CliOptions;
class OutputLines;

// One device command (identify, version, load, burn, prin, update) on every
// port it names, each on a thread of its own with a connection of its own;
// returns the exit status.
int run_device_command(const CliOptions& options, const CliEnvironment& env, OutputLines& out, OutputLines& err);
