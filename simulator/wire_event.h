// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "byte_meaning.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

enum class WireDirection { host_to_sim, sim_to_host };

// One byte on the line, as the device saw it pass.
struct WireEvent {
    std::chrono::steady_clock::time_point at; // read from, or written to, the terminal
    WireDirection direction;
    std::uint8_t value;
    ByteMeaning meaning; // what the byte is in its exchange
};

using WireObserver = std::function<void(const WireEvent&)>;

// "  1234.567": milliseconds of the monotonic clock, to the microsecond, right-aligned.
std::string format_time_stamp(std::chrono::steady_clock::time_point at);
// "  1234.567 sim>host 0x55 'U' KIRN chip present"; the character is shown only when printable.
std::string format_wire_event(const WireEvent& event);

} // namespace sim
