// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/exit_status.h"

namespace {
// Orders the statuses for worse_status: interrupted 4, bad_input 3, no_usable_port 2,
// programmer_failed 1, success 0. Their numeric codes play no part in the order.
int rank(ExitStatus status)
{
    switch (status) {
    case ExitStatus::success:
        return 0;
    case ExitStatus::programmer_failed:
        return 1;
    case ExitStatus::no_usable_port:
        return 2;
    case ExitStatus::bad_input:
        return 3;
    case ExitStatus::interrupted:
        return 4;
    }
    // A value outside the enum, such as 143 from a signal, ranks as bad_input.
    return 3;
}
} // namespace

ExitStatus worse_status(ExitStatus a, ExitStatus b)
{
    // On a tie the first argument wins; e.g. (no_usable_port, programmer_failed) gives
    // no_usable_port.
    return rank(a) >= rank(b) ? a : b;
}

// Maps each reason to its status; a record that could not be written counts as bad input, as a key
// file rejection does.
ExitStatus reason_status(PortReason reason)
{
    switch (reason) {
    case PortReason::succeeded:
        return ExitStatus::success;
    case PortReason::port_unusable:
        return ExitStatus::no_usable_port;
    case PortReason::key_file_rejected:
    case PortReason::record_failed:
        return ExitStatus::bad_input;
    case PortReason::interrupted:
        return ExitStatus::interrupted;
    case PortReason::no_reply:
    case PortReason::no_version_report:
    case PortReason::incomplete_version:
    case PortReason::incompatible_version:
    case PortReason::lost:
    case PortReason::no_chip:
    case PortReason::wrong_chip_kind:
    case PortReason::burn_not_completed:
    case PortReason::tool_failed:
    case PortReason::earlier_burn_unfinished:
        return ExitStatus::programmer_failed;
    }
    return ExitStatus::programmer_failed;
}
