// SPDX-License-Identifier: GPL-3.0-or-later
#include "byte_meaning.h"

namespace sim {

// Maps each ByteKind to its enumerator's own spelling, which is the stable name a program reading
// the event stream matches on. The switch names every enumerator. A value outside them falls
// through to "unknown_command", the same name the unknown_command kind itself gives, so a reader
// cannot tell the two apart.
const char* byte_kind_name(ByteKind kind)
{
    // The switch has no default, so a compiler warning about unhandled enumerators can flag a kind
    // that was added to the enum but not named here.
    switch (kind) {
    case ByteKind::identify_request:
        return "identify_request";
    case ByteKind::version_request:
        return "version_request";
    case ByteKind::ram_load_request:
        return "ram_load_request";
    case ByteKind::burn_request:
        return "burn_request";
    case ByteKind::prin_soft_request:
        return "prin_soft_request";
    case ByteKind::prin_hard_request:
        return "prin_hard_request";
    case ByteKind::update_request:
        return "update_request";
    case ByteKind::unknown_command:
        return "unknown_command";
    case ByteKind::vector_follows:
        return "vector_follows";
    case ByteKind::switch_setting:
        return "switch_setting";
    case ByteKind::key:
        return "key";
    case ByteKind::keys_end:
        return "keys_end";
    case ByteKind::ignored_while_burning:
        return "ignored_while_burning";
    case ByteKind::chip_present:
        return "chip_present";
    case ByteKind::report_prefix:
        return "report_prefix";
    case ByteKind::version_report:
        return "version_report";
    case ByteKind::ram_ready:
        return "ram_ready";
    case ByteKind::burn_ready:
        return "burn_ready";
    case ByteKind::vector_ready:
        return "vector_ready";
    case ByteKind::update_ready:
        return "update_ready";
    case ByteKind::burn_tick:
        return "burn_tick";
    case ByteKind::burn_done:
        return "burn_done";
    case ByteKind::noise:
        return "noise";
    case ByteKind::injected:
        return "injected";
    case ByteKind::stk500:
        return "stk500";
    }
    // This is reached only by an integer cast into ByteKind that matches none of its enumerators.
    return "unknown_command";
}

} // namespace sim
