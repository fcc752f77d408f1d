// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console_command.h"
#include "virtual_programmer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ConsoleReply {
    std::vector<std::string> lines; // what was done (several lines only for help)
    std::string error;              // set instead when it could not be done
    bool quit = false;
};

// Carries out the operator's commands on a serving programmer.
class ConsoleSession {
public:
    // `prefix` is what goes before the version report, kept when the report
    // changes; `links` are the terminal's other names, for the plug message.
    ConsoleSession(VirtualProgrammer& programmer, std::vector<std::uint8_t> prefix, std::vector<std::string> links);

    ConsoleReply run(const ConsoleCommand& command);

private:
    std::string port_names() const;

    VirtualProgrammer& programmer_;
    std::vector<std::uint8_t> prefix_;
    std::vector<std::string> links_;
};

// "0xA9", or "0x71 'q'" for a printable code.
std::string describe_code(std::uint8_t code);
// "0x02,0x03": in hex, as the byte list syntax takes it back.
std::string describe_bytes(const std::vector<std::uint8_t>& bytes);

} // namespace sim
