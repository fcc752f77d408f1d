// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_session.h"

#include "sim_options.h"

#include <cstdio>
#include <sstream>

namespace sim {

// Carries out parsed console commands on a VirtualProgrammer and words the outcome. run dispatches
// on the command's kind and calls the matching programmer operation. It returns either reply lines
// or an error, and sets quit only for the quit command. describe_code and describe_bytes format
// bytes for those lines, and port_names lists the port and its links for the plug and unplug
// messages. The session keeps the version report prefix so that every new report is set with it.
std::string describe_code(std::uint8_t code)
{
    char text[16];
    // Only 0x21 to 0x7E get the character: a space would print as an invisible quote pair. For
    // example, 0x71 gives "0x71 'q'" and 0x20 gives just "0x20".
    if (code > 0x20 && code < 0x7F)
        std::snprintf(text, sizeof text, "0x%02X '%c'", code, code);
    else
        std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

std::string describe_bytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ',';
        // "0xFF" plus its terminator is five characters, so eight is enough.
        char item[8];
        std::snprintf(item, sizeof item, "0x%02X", byte);
        text += item;
    }
    return text;
}

ConsoleSession::ConsoleSession(VirtualProgrammer& programmer, std::vector<std::uint8_t> prefix,
                               std::vector<std::string> links)
    : programmer_(programmer), prefix_(std::move(prefix)), links_(std::move(links))
{
}

std::string ConsoleSession::port_names() const
{
    std::string names = programmer_.port_path();
    for (const auto& link : links_)
        names += ' ' + link;
    return names;
}

ConsoleReply ConsoleSession::run(const ConsoleCommand& command)
{
    using Kind = ConsoleCommand::Kind;
    ConsoleReply reply;
    switch (command.kind) {
    case Kind::chip:
        programmer_.set_chip(command.chip);
        reply.lines.push_back(std::string("chip ") + chip_name(command.chip));
        break;
    case Kind::unplug:
        // Unplugging twice is reported as a plain line, not as an error.
        if (!programmer_.plugged()) {
            reply.lines.push_back("unplugged already");
            break;
        }
        programmer_.unplug();
        reply.lines.push_back("unplugged: " + port_names() + " gone");
        break;
    case Kind::plug: {
        const bool was_plugged = programmer_.plugged();
        // If the port is up after a failed plug, one of the links failed to appear; otherwise the
        // terminal itself could not be made.
        if (!programmer_.plug()) {
            reply.error = programmer_.plugged() ? "plugged in at " + programmer_.port_path() + ", but a link is missing"
                                                : "cannot make a new terminal";
            break;
        }
        // Plugging an already plugged programmer still counts as success; the wording only tells
        // the two cases apart.
        reply.lines.push_back((was_plugged ? "plugged in already: " : "plugged in: ") + port_names());
        break;
    }
    case Kind::silent:
        programmer_.set_silent(command.on);
        reply.lines.push_back(command.on ? "silent on" : "silent off");
        break;
    case Kind::send:
        // With no port there is nowhere to write, so the bytes are dropped and reported as an
        // error.
        if (!programmer_.plugged()) {
            reply.error = "unplugged: nothing sent";
            break;
        }
        programmer_.inject(command.bytes);
        reply.lines.push_back("sent " + describe_bytes(command.bytes));
        break;
    case Kind::late:
        programmer_.set_reply_delay_for(command.code, command.delay);
        reply.lines.push_back(command.delay.count() > 0 ? "late " + describe_code(command.code) + " by " +
                                                              std::to_string(command.delay.count()) + " ms"
                                                        : "late " + describe_code(command.code) + " removed");
        break;
    case Kind::report:
        programmer_.set_version_report(command.bytes, prefix_);
        reply.lines.push_back("report " + describe_bytes(command.bytes));
        break;
    case Kind::serial:
        // A false result from the setter is reported as a report too short to hold the serial
        // number.
        if (!programmer_.set_serial_number(command.serial)) {
            reply.error = "the version report is shorter than seven bytes: no serial number in it";
            break;
        }
        reply.lines.push_back("serial " + std::to_string(command.serial));
        break;
    case Kind::help: {
        // Each line of console_help becomes its own reply line, without its newline.
        std::istringstream help(console_help);
        for (std::string line; std::getline(help, line);)
            reply.lines.push_back(line);
        break;
    }
    case Kind::quit:
        reply.lines.push_back("quit");
        reply.quit = true;
        break;
    }
    return reply;
}

} // namespace sim
