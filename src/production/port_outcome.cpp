// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/port_outcome.h"

// Spells each reason exactly as its enumerator, the form the --json and --record outputs carry, so
// renaming an enumerator here changes what those outputs hold.
QString reason_name(PortReason reason)
{
    switch (reason) {
    case PortReason::succeeded:
        return QStringLiteral("succeeded");
    case PortReason::port_unusable:
        return QStringLiteral("port_unusable");
    case PortReason::no_reply:
        return QStringLiteral("no_reply");
    case PortReason::no_version_report:
        return QStringLiteral("no_version_report");
    case PortReason::incomplete_version:
        return QStringLiteral("incomplete_version");
    case PortReason::incompatible_version:
        return QStringLiteral("incompatible_version");
    case PortReason::lost:
        return QStringLiteral("lost");
    case PortReason::no_chip:
        return QStringLiteral("no_chip");
    case PortReason::wrong_chip_kind:
        return QStringLiteral("wrong_chip_kind");
    case PortReason::key_file_rejected:
        return QStringLiteral("key_file_rejected");
    case PortReason::burn_not_completed:
        return QStringLiteral("burn_not_completed");
    case PortReason::tool_failed:
        return QStringLiteral("tool_failed");
    case PortReason::interrupted:
        return QStringLiteral("interrupted");
    case PortReason::record_failed:
        return QStringLiteral("record_failed");
    case PortReason::earlier_burn_unfinished:
        return QStringLiteral("earlier_burn_unfinished");
    }
    // Reached only by a value outside the listed enumerators, for instance one cast from an
    // integer, which gets an empty name rather than a guessed one.
    return {};
}
