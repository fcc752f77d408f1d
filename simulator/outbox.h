#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

// A byte the device is about to send, with the protocol's name for it. The
// name is given where the byte is made, because only there is its meaning known;
// it is reported later, when the byte is actually written.
struct OutByte {
    std::uint8_t value;
    std::string name;
};

using Outbox = std::deque<OutByte>;

} // namespace sim
