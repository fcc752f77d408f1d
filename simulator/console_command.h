// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "virtual_programmer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One line an operator types at a serving vostrel-sim.
struct ConsoleCommand {
    enum class Kind { chip, unplug, plug, silent, send, late, report, serial, help, quit };

    Kind kind = Kind::help;
    ChipKind chip = ChipKind::none;     // chip
    bool on = false;                    // silent
    std::vector<std::uint8_t> bytes;    // send, report
    std::uint8_t code = 0;              // late
    std::chrono::milliseconds delay{0}; // late; 0 removes the lateness
    std::uint8_t serial = 0;            // serial

    bool operator==(const ConsoleCommand& other) const;
};

struct ConsoleParse {
    std::optional<ConsoleCommand> command; // none for a blank line or an error
    std::string error;                     // why the line was refused
};

// Pure: words separated by blanks, keywords in lower case, nothing left over.
ConsoleParse parse_console_command(const std::string& line);

extern const char* const console_help;

} // namespace sim
