// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QString>

enum class WireDirection { to_programmer, from_programmer };

// Sees every byte a connection writes, as it is written, and every byte it
// receives, as its reader takes it, with the meaning the exchange gives it
// (empty where the protocol gives it none): the trace of a production run.
using WireObserver = std::function<void(WireDirection direction, std::uint8_t byte, const QString& meaning,
                                        std::chrono::steady_clock::time_point at)>;

// The meaning of a byte read, given by the exchange that reads it.
using ReadMeaning = std::function<QString(std::uint8_t byte)>;
// The meaning of the byte at `index` of a write.
using WriteMeaning = std::function<QString(int index, std::uint8_t byte)>;
