// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// A whole number in [low, high], nothing around it. Base 0 takes decimal, 0x hex and 0 octal.
std::optional<long> parse_number(const std::string& text, long low, long high, int base = 0);
// One byte: a number from 0 to 255, or a single non-digit character standing for its code ("q", "V").
std::optional<std::uint8_t> parse_byte(const std::string& text);
// Bytes separated by commas, each as parse_byte() takes it; empty text is no bytes.
std::optional<std::vector<std::uint8_t>> parse_byte_list(const std::string& text);

} // namespace sim
