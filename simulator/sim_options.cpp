// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_options.h"

#include "byte_list.h"

namespace sim {

const char* const sim_usage =
    "Usage: vostrel-sim [--chip olva|kirn|none] [--report 2,3,2,3,2,3,5] [--prefix V,V,0]\n"
    "                   [--ticks N] [--tick-ms M] [--link /dev/ttyVostrelSim0] [--quiet]\n"
    "                   [--events FILE]\n"
    "   or: vostrel-sim --help|--version\n"
    "Serves a virtual programmer on a pseudo-terminal until SIGINT, SIGTERM or \"quit\".\n"
    "The first line printed is the terminal's path, then the link if any.\n"
    "  --chip     what sits on the board (default kirn)\n"
    "  --report   the seven bytes answering the version request\n"
    "  --prefix   bytes sent before the version report\n"
    "  --ticks    progress ticks of a burn (default 4), --tick-ms their spacing (default 50)\n"
    "  --link     another name for the terminal, made again after each plug\n"
    "  --quiet    no line for each byte on the line\n"
    "  --events   also write FILE, one JSON object a line for programs: the terminal\n"
    "             first, then each byte with its kind (identify_request, chip_present,\n"
    "             burn_tick...) and each change a command made, stamped in seconds of\n"
    "             the monotonic clock\n"
    "  --help     print this text and the console's commands, then exit\n"
    "  --version  print the program's version, then exit\n"
    "Every byte received and sent is printed: time (ms, monotonic), direction, value, meaning.\n"
    "A byte list is comma-separated; each item is a number (decimal or 0x hex)\n"
    "or a single non-digit character standing for its code.\n";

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

const char* chip_name(ChipKind chip)
{
    switch (chip) {
    case ChipKind::olva:
        return "olva";
    case ChipKind::kirn:
        return "kirn";
    case ChipKind::none:
        break;
    }
    return "none";
}

std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args, std::string& error)
{
    SimOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "-h" || name == "--help") {
            options.help = true;
            continue;
        }
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (name == "--version") {
            options.version = true;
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
            const auto bytes = parse_byte_list(value);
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
        } else if (name == "--events") {
            ok = !value.empty();
            options.events = value;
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
