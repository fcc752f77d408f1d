// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The single bytes that pass between host and programmer.
namespace codes {

// Host to programmer.
constexpr std::uint8_t identify = 169;      // 0xA9
constexpr std::uint8_t identify_olva = 168; // 0xA8, while the OLVA board kind is forced
constexpr std::uint8_t identify_kirn = 167; // 0xA7, while the KIRN board kind is forced
constexpr std::uint8_t version_request = 'q';
constexpr std::uint8_t kirn_keys_end = 'q';
constexpr std::uint8_t kirn_burn = 'l';
constexpr std::uint8_t olva_burn = 'z';
constexpr std::uint8_t ram_load = 'e';
constexpr std::uint8_t switch_vector = 's';
constexpr std::uint8_t prin_soft = 'p';
constexpr std::uint8_t prin_hard = 'r';
constexpr std::uint8_t firmware_update = 'a';

// Programmer to host.
constexpr std::uint8_t olva_present = '1';
constexpr std::uint8_t kirn_present = 'U';
constexpr std::uint8_t olva_tick = 'p';
constexpr std::uint8_t olva_done = 'q';
constexpr std::uint8_t kirn_tick = 'g';
constexpr std::uint8_t kirn_done = 'u';
constexpr std::uint8_t ram_ready = 'y';
constexpr std::uint8_t vector_ready = 'v';
constexpr std::uint8_t olva_burn_ready = 'k';
constexpr std::uint8_t kirn_burn_ready = 'o';
constexpr std::uint8_t update_ready = 'a';
constexpr std::uint8_t report_filler = 'V';

} // namespace codes

// The program's own version: 2.3.
constexpr int program_version = 2;
constexpr int program_modification = 3;
// The version the programmer's report is judged against is the project's own.
static_assert(VOSTREL_VERSION_MAJOR == program_version && VOSTREL_VERSION_MINOR == program_modification,
              "the project version and the program version disagree");
constexpr int link_baud_rate = 115200;
