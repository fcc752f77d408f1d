// SPDX-License-Identifier: GPL-3.0-or-later
#include "wire_event.h"

#include <cstdio>

namespace sim {

std::string format_time_stamp(std::chrono::steady_clock::time_point at)
{
    // Microseconds since the steady clock's epoch, split into whole milliseconds (width 6) and
    // three fraction digits: 1234567 µs becomes "  1234.567".
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%6lld.%03lld", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    return text;
}

std::string format_wire_event(const WireEvent& event)
{
    const char* direction = event.direction == WireDirection::host_to_sim ? "host>sim" : "sim>host";
    char value[16];
    // Only 0x21 to 0x7E get a quoted character, so the space and control bytes show as hex alone,
    // for instance 0x20 as "0x20" and 0x0D as "0x0D".
    if (event.value > 0x20 && event.value < 0x7F)
        std::snprintf(value, sizeof value, "0x%02X '%c'", event.value, event.value);
    else
        std::snprintf(value, sizeof value, "0x%02X", event.value);
    return format_time_stamp(event.at) + ' ' + direction + ' ' + value + ' ' + event.meaning.name;
}

} // namespace sim
