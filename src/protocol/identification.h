// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

class SerialLink;

// The identification request byte: 168 while the OLVA board kind is forced,
// otherwise 167 while the KIRN kind is forced, otherwise 169.
std::uint8_t identification_request(bool olva_forced, bool kirn_forced);

// Writes the identification request on an open connection. Throws LinkError.
void send_identification_request(SerialLink& link, std::uint8_t request);

// What a byte read after an identification request means to the monitor.
// Burn ticks and completion bytes mean something only while a burn that a
// burn command handed over is being followed; otherwise they are as
// unrecognised as line noise.
enum class MonitorReply { olva_present, kirn_present, olva_tick, olva_done, kirn_tick, kirn_done, unrecognised };
MonitorReply classify_reply(std::uint8_t byte, bool following_burn);
// The meaning of a byte the monitor reads, as the trace shows it.
QString monitor_reply_meaning(std::uint8_t byte, bool following_burn);

enum class ChipReply { olva, kirn, none };

// "OLVA", "KIRN" or "none".
QString chip_name(ChipReply chip);

// The chip a byte says is present ("1" or "U"); nothing for any other byte.
std::optional<ChipReply> announced_chip(std::uint8_t byte);

// The identification exchange on its own (no monitor): sends the request and
// reads until a chip answers, passing over other bytes, until a read gives
// nothing or `bound_ms` passes. Throws LinkError.
ChipReply identify_chip(SerialLink& link, std::uint8_t request, int bound_ms);
