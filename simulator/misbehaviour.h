// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "outbox.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace sim {

// The ways a test can make the device deviate from a well-behaved programmer.
// Kept apart from the protocol so that every reply passes through one gate.
struct Misbehaviour {
    bool silent = false;
    std::set<std::uint8_t> withheld;
    std::map<std::uint8_t, std::vector<std::uint8_t>> noise;

    // Queues the answer to `command`: its noise first, then the reply unless withheld.
    // Commands without a reply still pass here so that noise can follow any command.
    void reply(std::uint8_t command, const std::vector<OutByte>& answer, Outbox& out) const;
    // Queues bytes the device sends on its own (burn ticks, bootloader frames).
    void emit(const std::vector<OutByte>& bytes, Outbox& out) const;
};

} // namespace sim
