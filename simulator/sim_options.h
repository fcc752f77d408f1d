// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "virtual_programmer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimOptions {
    ChipKind chip = ChipKind::kirn;
    // The seven bytes answering the version request; --serial has set the
    // seventh, the serial number, whichever came first.
    std::vector<std::uint8_t> report{2, 3, 2, 3, 2, 3, 5};
    std::vector<std::uint8_t> prefix;
    int ticks = 4;
    std::chrono::milliseconds tick_interval{50};
    std::string link;
    bool quiet = false; // no line per byte
    std::string events; // file for the machine-readable events, if any
    bool help = false;
    bool version = false;
};

// Parses the command line of vostrel-sim. On a bad argument returns nothing and
// says why in `error`.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args, std::string& error);

extern const char* const sim_usage;

std::optional<ChipKind> parse_chip(const std::string& text); // olva, kirn or none
const char* chip_name(ChipKind chip);

} // namespace sim
