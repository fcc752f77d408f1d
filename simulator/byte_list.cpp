// SPDX-License-Identifier: GPL-3.0-or-later
#include "byte_list.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace sim {

// Parses the simulator's byte syntax in layers: parse_number wraps strtol with a range check and a
// whole-text check, parse_byte adds the single-character form, and parse_byte_list splits on
// commas and fails the whole list if any item fails.
std::optional<long> parse_number(const std::string& text, long low, long high, int base)
{
    // strtol would skip leading blanks, so without this " 5" would pass as 5.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    // A non-null end character rejects trailing text such as "5x", and errno catches values too
    // large for a long.
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::uint8_t> parse_byte(const std::string& text)
{
    // "q" gives 0x71, but "7" goes on to the number path and gives 7, not the code of the digit.
    if (text.size() == 1 && !std::isdigit(static_cast<unsigned char>(text[0])))
        return static_cast<std::uint8_t>(text[0]);
    if (const auto value = parse_number(text, 0, 255))
        return static_cast<std::uint8_t>(*value);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> parse_byte_list(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    if (text.empty())
        return bytes;
    // A trailing comma would otherwise be dropped silently by getline.
    if (text.back() == ',')
        return std::nullopt;
    std::istringstream items(text);
    std::string item;
    // An empty item, as in "1,,2", fails in parse_number and so fails the whole list.
    while (std::getline(items, item, ',')) {
        const auto byte = parse_byte(item);
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

} // namespace sim
