// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console_command.h"
#include "wire_event.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One line of the events file (--events): a JSON object for programs to read,
// where the console output is for people. Every line has "t", seconds of the
// monotonic clock to the microsecond, and "kind"; the other fields depend on
// the kind and keep their names.
class EventLine {
public:
    EventLine(std::chrono::steady_clock::time_point at, const char* kind);

    EventLine& text(const char* field, const std::string& value);
    EventLine& number(const char* field, long long value);
    EventLine& flag(const char* field, bool value);
    // The object, closed.
    std::string line() const;

private:
    void field(const char* name);

    std::string line_;
};

// {"t":..,"kind":"key","dir":"host_to_sim","byte":7,"chip":"kirn","index":1}:
// the byte's kind as the device named it where it made or took the byte.
std::string wire_event_line(const WireEvent& event);
// The first line: the terminal the host opens, and its other names.
std::string serving_event_line(std::chrono::steady_clock::time_point at, const std::string& port,
                               const std::vector<std::string>& links);
// What a console command that was carried out changed ("chip_set", "silent", ...);
// nothing for a command that changes nothing (help).
std::optional<std::string> command_event_line(std::chrono::steady_clock::time_point at, const ConsoleCommand& command,
                                              const std::string& port);

} // namespace sim
