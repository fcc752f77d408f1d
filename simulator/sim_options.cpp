// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_options.h"

#include "byte_list.h"

namespace sim {

// Printed for --help; the defaults it states have to be kept in step with the initialisers in
// SimOptions by hand.
const char* const sim_usage = "Usage: vostrel-sim [options]\n"
                              "   or: vostrel-sim --help|--version\n"
                              "Serves a virtual programmer on a pseudo-terminal until SIGINT, SIGTERM or \"quit\".\n"
                              "The first line printed is the terminal's path, then the link if any.\n"
                              "\n"
                              "Options:\n"
                              "  --chip olva|kirn|none   what sits on the board (default kirn)\n"
                              "  --report 2,3,2,3,2,3,5  the seven bytes answering the version request\n"
                              "  --serial N              the programmer's serial number, 1 to 255, or 0 for\n"
                              "                          none (default 5): the report's seventh byte, also\n"
                              "                          with --report\n"
                              "  --prefix V,V,0          bytes sent before the version report\n"
                              "  --ticks N               progress ticks of a burn (default 4)\n"
                              "  --tick-ms M             the spacing of the ticks in ms (default 50)\n"
                              "  --link PATH             another name for the terminal (/dev/ttyVostrelSim0\n"
                              "                          for instance), made again after each plug\n"
                              "  --quiet                 no line for each byte on the line\n"
                              "  --events FILE           also write FILE, one JSON object a line for programs:\n"
                              "                          the terminal first, then each byte with its kind\n"
                              "                          (identify_request, chip_present, burn_tick...) and\n"
                              "                          each change a command made, stamped in seconds of\n"
                              "                          the monotonic clock\n"
                              "  --help                  print this text and the console's commands, then exit\n"
                              "  --version               print the program's version, then exit\n"
                              "\n"
                              "Every byte received and sent is printed: time (ms, monotonic), direction, value,\n"
                              "meaning. A byte list is comma-separated; each item is a number (decimal or 0x\n"
                              "hex) or a single non-digit character standing for its code.\n"
                              "\n";

std::optional<ChipKind> parse_chip(const std::string& text)
{
    // Names match exactly and are case-sensitive; anything else, the empty text included, yields
    // nothing so that the caller can report the bad value.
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
        // none breaks out instead of returning, so it and any value outside the enumeration both
        // reach the final "none".
        break;
    }
    return "none";
}

std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args, std::string& error)
{
    SimOptions options;
    // Kept apart from options.report and applied after the loop, so --serial works on either side
    // of --report: "--serial 9 --report 1,2,3,4,5,6,7" ends with the report 1,2,3,4,5,6,9.
    std::optional<std::uint8_t> serial;
    // An option given twice keeps its later value, since each assignment simply overwrites the
    // earlier one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // These flags take no value, and parsing goes on after them, so a bad argument later in
        // the list still fails the whole parse.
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
        // Every other argument needs a value; when none follows, a name starting with -- is
        // reported as lacking its value ("--frob" given last yields "--frob needs a value") and
        // anything else as unknown.
        if (i + 1 >= args.size()) {
            error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like: "--link --quiet" asks
        // for a link named --quiet.
        const std::string& value = args[++i];
        // ok collects the common failures so that one message covers bad chip names, byte lists
        // and numbers.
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
        } else if (name == "--serial") {
            // Decimal only: serial numbers are written with leading zeros (010).
            const auto n = parse_number(value, 0, 255, 10);
            // The serial number gets its own message naming the range, not the generic bad-value
            // text.
            if (!n) {
                error = "--serial takes a serial number from 0 to 255, not " + value;
                return std::nullopt;
            }
            serial = std::uint8_t(*n);
        } else if (name == "--ticks") {
            // The bounds are inclusive, so 0 ticks is accepted.
            const auto n = parse_number(value, 0, 100000);
            ok = n.has_value();
            if (ok)
                options.ticks = int(*n);
        } else if (name == "--tick-ms") {
            // The bounds are inclusive; 3600000 ms is one hour.
            const auto n = parse_number(value, 0, 3600000);
            ok = n.has_value();
            if (ok)
                options.tick_interval = std::chrono::milliseconds(*n);
        } else if (name == "--link") {
            // An empty path is rejected; the value is stored either way, but the parse then fails.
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
    if (serial) {
        // A shorter report is one made short on purpose: it has no serial number to set.
        if (options.report.size() < serial_position) {
            error = "--serial is the version report's seventh byte, and --report gives " +
                    std::to_string(options.report.size());
            return std::nullopt;
        }
        // serial_position counts from one, hence the minus one.
        options.report[serial_position - 1] = *serial;
    }
    return options;
}

} // namespace sim
