#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace sim {

const char* const sim_usage = "usage: vostrel-sim [--chip olva|kirn|none] [--report 2,3,2,3,2,3,5] [--prefix V,V,0]\n"
                              "                   [--ticks N] [--tick-ms M] [--link /dev/ttyVostrelSim0]\n"
                              "A byte list is comma-separated; each item is a number (decimal or 0x hex)\n"
                              "or a single non-digit character standing for its code.\n";

namespace {

std::optional<long> parse_number(const std::string& text, long low, long high)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> parse_bytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    if (text.empty())
        return bytes;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.size() == 1 && !std::isdigit(static_cast<unsigned char>(item[0]))) {
            bytes.push_back(static_cast<std::uint8_t>(item[0]));
        } else if (const auto value = parse_number(item, 0, 255)) {
            bytes.push_back(static_cast<std::uint8_t>(*value));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<ChipKind> parse_chip(const std::string& text)
{
    if (text == "olva")
        return ChipKind::olva;
    if (text == "kirn")
        return ChipKind::kirn;
    if (text == "none")
        return ChipKind::none;
    return std::nullopt;
}

} // namespace

std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args, std::string& error)
{
    SimOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "-h" || name == "--help") {
            options.help = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
            return std::nullopt;
        }
        const std::string& value = args[++i];
        bool ok = true;
        if (name == "--chip") {
            const auto chip = parse_chip(value);
            ok = chip.has_value();
            if (ok)
                options.chip = *chip;
        } else if (name == "--report" || name == "--prefix") {
            const auto bytes = parse_bytes(value);
            ok = bytes.has_value();
            if (ok)
                (name == "--report" ? options.report : options.prefix) = *bytes;
        } else if (name == "--ticks") {
            const auto n = parse_number(value, 0, 100000);
            ok = n.has_value();
            if (ok)
                options.ticks = int(*n);
        } else if (name == "--tick-ms") {
            const auto n = parse_number(value, 0, 3600000);
            ok = n.has_value();
            if (ok)
                options.tick_interval = std::chrono::milliseconds(*n);
        } else if (name == "--link") {
            ok = !value.empty();
            options.link = value;
        } else {
            error = "unknown argument " + name;
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value for " + name + ": " + value;
            return std::nullopt;
        }
    }
    return options;
}

} // namespace sim
