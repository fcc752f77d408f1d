// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_command.h"

#include "byte_list.h"
#include "sim_options.h"

#include <sstream>

namespace sim {

// Turns one operator line into a ConsoleCommand. The text is split on blanks, and the first word
// picks the kind. Each kind checks its argument count and then parses its arguments with the
// byte_list parsers. Any failure gives a ConsoleParse with no command and a reason. This help text
// is the list the help command prints, one reply line per text line.
const char* const console_help = "Commands on standard input, one per line:\n"
                                 "  chip olva|kirn|none   put a chip on the board, or take it off\n"
                                 "  unplug                the port vanishes (the programmer loses power)\n"
                                 "  plug                  the port comes back, under the same link\n"
                                 "  silent on|off         answer nothing, or answer again\n"
                                 "  send 0x56,0x00        send these bytes to the host now\n"
                                 "  late CODE MS          answer command CODE (q, 0xA9, l...) MS ms late; 0 removes\n"
                                 "  report 2,3,2,3,2,3,5  the version report from now on\n"
                                 "  serial N              the serial number in it (0 to 255) from now on\n"
                                 "  help                  this list\n"
                                 "  quit                  stop serving\n";

// Every field is compared, including those the kind does not use, so two commands are equal only
// when their unused fields also still hold the same values.
bool ConsoleCommand::operator==(const ConsoleCommand& other) const
{
    return kind == other.kind && chip == other.chip && on == other.on && bytes == other.bytes && code == other.code &&
           delay == other.delay && serial == other.serial;
}

namespace {

ConsoleParse refuse(std::string why)
{
    return {std::nullopt, std::move(why)};
}

ConsoleParse accept(ConsoleCommand command)
{
    return {std::move(command), {}};
}

// Longest lateness accepted: an hour, as for the burn tick spacing.
constexpr long longest_delay_ms = 3600000;

} // namespace

// Keywords are matched case-sensitively, so "Chip" is an unknown command, and extra words trip the
// argument-count check.
ConsoleParse parse_console_command(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    // A blank or all-space line gives neither a command nor an error, so the caller can skip it
    // without a message.
    if (words.empty())
        return {};

    const std::string& name = words[0];
    const std::size_t arguments = words.size() - 1;
    // Returns nothing when the argument count fits; otherwise it returns a refusal for the caller
    // to pass on. For example, "chip" alone has 0 arguments against the 1 wanted, which gives
    // "usage: chip olva|kirn|none".
    const auto wants = [&](std::size_t count, const char* usage) -> std::optional<ConsoleParse> {
        if (arguments == count)
            return std::nullopt;
        return refuse(std::string("usage: ") + usage);
    };
    using Kind = ConsoleCommand::Kind;
    ConsoleCommand command;

    // For these four commands, the usage shown on a wrong count is just the bare command name.
    if (name == "unplug" || name == "plug" || name == "help" || name == "quit") {
        if (auto bad = wants(0, name.c_str()))
            return *bad;
        command.kind = name == "unplug" ? Kind::unplug
                       : name == "plug" ? Kind::plug
                       : name == "help" ? Kind::help
                                        : Kind::quit;
        return accept(command);
    }
    if (name == "chip") {
        if (auto bad = wants(1, "chip olva|kirn|none"))
            return *bad;
        // The chip word is checked by parse_chip, and any word it does not take is refused with
        // the three accepted names.
        const auto chip = parse_chip(words[1]);
        if (!chip)
            return refuse("no chip kind " + words[1] + "; olva, kirn or none");
        command.kind = Kind::chip;
        command.chip = *chip;
        return accept(command);
    }
    if (name == "silent") {
        if (auto bad = wants(1, "silent on|off"))
            return *bad;
        if (words[1] != "on" && words[1] != "off")
            return refuse("silent takes on or off, not " + words[1]);
        command.kind = Kind::silent;
        command.on = words[1] == "on";
        return accept(command);
    }
    if (name == "send" || name == "report") {
        if (auto bad = wants(1, name == "send" ? "send 0x56,0x00" : "report 2,3,2,3,2,3,5"))
            return *bad;
        const auto bytes = parse_byte_list(words[1]);
        if (!bytes || bytes->empty())
            return refuse("not a byte list: " + words[1]);
        command.kind = name == "send" ? Kind::send : Kind::report;
        command.bytes = *bytes;
        return accept(command);
    }
    if (name == "serial") {
        if (auto bad = wants(1, "serial N"))
            return *bad;
        // Decimal only, as --serial takes it: 010 is ten.
        const auto number = parse_number(words[1], 0, 255, 10);
        if (!number)
            return refuse("a serial number is 0 to 255, not " + words[1]);
        command.kind = Kind::serial;
        command.serial = std::uint8_t(*number);
        return accept(command);
    }
    if (name == "late") {
        if (auto bad = wants(2, "late CODE MS"))
            return *bad;
        // The code takes parse_byte's forms, so "q", "0xA9" and "169" are all accepted; "late q
        // 250" gives code 0x71 with 250 ms.
        const auto code = parse_byte(words[1]);
        if (!code)
            return refuse("not a command code: " + words[1]);
        // Decimal only, from 0 up to an hour. A delay of 0 is accepted and means the lateness for
        // that code is removed.
        const auto ms = parse_number(words[2], 0, longest_delay_ms, 10);
        if (!ms)
            return refuse("not a delay in ms (0 to " + std::to_string(longest_delay_ms) + "): " + words[2]);
        command.kind = Kind::late;
        command.code = *code;
        command.delay = std::chrono::milliseconds(*ms);
        return accept(command);
    }
    // Any first word not handled above ends up here.
    return refuse("unknown command " + name + "; help lists the commands");
}

} // namespace sim
