// SPDX-License-Identifier: GPL-3.0-or-later
#include "event_line.h"

#include "sim_options.h"

#include <cstdio>

namespace sim {

namespace {

// Builds the simulator's event log as one JSON object per line. EventLine starts an object with
// the time and kind, each text, number or flag call appends one field, and line() closes the
// brace. wire_event_line, serving_event_line and command_event_line fill such a line from a wire
// byte, the serving announcement and an operator command. Times are steady_clock seconds, which
// compare only with other times read from the same clock.
std::string seconds_text(std::chrono::steady_clock::time_point at)
{
    // For example, 12345678 µs since the clock's epoch prints as "12.345678", with the fraction
    // padded to six digits.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// A JSON string: the text's bytes as they are (UTF-8 stays UTF-8), with the
// characters JSON reserves escaped.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

} // namespace

// line_ is kept without its closing brace so fields can keep being appended; line() adds the brace
// to a copy, so it can be called more than once.
EventLine::EventLine(std::chrono::steady_clock::time_point at, const char* kind)
    : line_("{\"t\":" + seconds_text(at) + ",\"kind\":" + quoted(kind))
{
}

void EventLine::field(const char* name)
{
    line_ += ',' + quoted(name) + ':';
}

EventLine& EventLine::text(const char* name, const std::string& value)
{
    field(name);
    line_ += quoted(value);
    return *this;
}

EventLine& EventLine::number(const char* name, long long value)
{
    field(name);
    line_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::flag(const char* name, bool value)
{
    field(name);
    line_ += value ? "true" : "false";
    return *this;
}

std::string EventLine::line() const
{
    return line_ + '}';
}

std::string wire_event_line(const WireEvent& event)
{
    EventLine line(event.at, byte_kind_name(event.meaning.kind));
    line.text("dir", event.direction == WireDirection::host_to_sim ? "host_to_sim" : "sim_to_host");
    line.number("byte", event.value);
    // The chip and index fields appear only when the meaning has them, so readers must treat both
    // as optional.
    if (event.meaning.chip != ChipKind::none)
        line.text("chip", chip_name(event.meaning.chip));
    if (event.meaning.index >= 0)
        line.number("index", event.meaning.index);
    return line.line();
}

std::string serving_event_line(std::chrono::steady_clock::time_point at, const std::string& port,
                               const std::vector<std::string>& links)
{
    EventLine line(at, "serving");
    line.text("port", port);
    for (std::size_t i = 0; i < links.size(); ++i)
        line.text(i == 0 ? "link" : ("link" + std::to_string(i + 1)).c_str(), links[i]);
    return line.line();
}

std::optional<std::string> command_event_line(std::chrono::steady_clock::time_point at, const ConsoleCommand& command,
                                              const std::string& port)
{
    using Kind = ConsoleCommand::Kind;
    switch (command.kind) {
    case Kind::chip:
        return EventLine(at, "chip_set").text("chip", chip_name(command.chip)).line();
    case Kind::unplug:
        return EventLine(at, "unplugged").line();
    case Kind::plug:
        return EventLine(at, "plugged").text("port", port).line();
    case Kind::silent:
        return EventLine(at, "silent").flag("on", command.on).line();
    case Kind::send:
        // The bytes themselves follow as "injected" when they are written.
        return EventLine(at, "sent").number("count", static_cast<long long>(command.bytes.size())).line();
    case Kind::late:
        return EventLine(at, "late_set").number("byte", command.code).number("ms", command.delay.count()).line();
    case Kind::report:
        return EventLine(at, "report_set").number("count", static_cast<long long>(command.bytes.size())).line();
    case Kind::serial:
        return EventLine(at, "serial_set").number("serial", command.serial).line();
    case Kind::quit:
        return EventLine(at, "quit").line();
    // Help changes nothing on the programmer, so it logs no event and the caller gets nothing
    // back.
    case Kind::help:
        break;
    }
    return std::nullopt;
}

} // namespace sim
