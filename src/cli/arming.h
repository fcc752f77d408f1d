// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

struct CliEnvironment;
struct CliOptions;
struct RunSetup;
class OutputLines;

// How many answers the operator may give before the production mode gives up.
constexpr int arming_tries = 3;

// What the production mode will burn, said before anything is sent, and the
// operator's word that it is right: the first 12 hex digits of the SHA-256 of
// the key file or the job, typed on the terminal (or --yes). A mistyped
// answer is asked again, up to `arming_tries` answers in all. False, said on
// `err`, when the run is not to start; nothing has been sent then.
bool armed(const CliOptions& options, const CliEnvironment& env, const RunSetup& setup, const QList<int>& keys,
           OutputLines& err);
