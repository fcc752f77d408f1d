// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chip_kind.h"

#include <string>

namespace sim {

// What a byte is in its exchange, as a program reading the device's events
// tells it: a kind whose name never changes, unlike the wording a person reads.
enum class ByteKind {
    // From the host.
    identify_request,
    version_request,
    ram_load_request,
    burn_request,
    prin_soft_request,
    prin_hard_request,
    update_request,
    unknown_command,
    vector_follows,
    switch_setting,
    key,
    keys_end,
    ignored_while_burning,
    // From the device.
    chip_present,
    report_prefix,
    version_report,
    ram_ready,
    burn_ready,
    vector_ready,
    update_ready,
    burn_tick,
    burn_done,
    noise,
    injected,
    // Either way, while the bootloader serves.
    stk500,
};

// "identify_request", "burn_tick", ...: the enumerator's own name.
const char* byte_kind_name(ByteKind kind);

struct ByteMeaning {
    ByteKind kind = ByteKind::unknown_command;
    std::string name;               // for a person: "KIRN key 3", "version report: board version"
    ChipKind chip = ChipKind::none; // the chip kind the byte is about, where it is about one
    int index = -1;                 // its number in a list (a key, a switch, a report byte), where it has one
};

} // namespace sim
