// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "production/port_outcome.h"

// The exit statuses of vostrel-cli, as its help documents them. Scripts on a
// production line branch on these, so the numbers never change.
enum class ExitStatus : int {
    success = 0,
    programmer_failed = 1, // no reply in time, lost, incompatible, no chip or the wrong kind, burn not completed
    bad_input = 2,         // usage, key file, firmware, record, trace or standard output
    no_usable_port = 3,    // none found, or a named port that cannot be opened
    interrupted = 130,     // Ctrl+C cut a port's run short (128 + SIGINT; SIGTERM gives 143)
};

// The status of a run whose parts ended with `a` and `b`: an interruption
// wins, then what the operator must fix first: bad input outranks a missing
// port, which outranks a programmer that failed.
ExitStatus worse_status(ExitStatus a, ExitStatus b);

// The status a port's run that ended for `reason` gives.
ExitStatus reason_status(PortReason reason);
