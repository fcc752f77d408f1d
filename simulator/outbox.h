// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "byte_meaning.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

// A byte the device is about to send, with what it means. The meaning is
// given where the byte is made, because only there is it known; it is
// reported later, when the byte is actually written.
struct OutByte {
    std::uint8_t value;
    ByteMeaning meaning;
};

using Outbox = std::deque<OutByte>;

} // namespace sim
