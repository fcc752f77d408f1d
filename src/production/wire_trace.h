// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <QString>

#include "link/wire_observer.h"

class SharedStream;

// One trace line: time in milliseconds with microseconds since the run began
// ("2013.482ms"),
// port, direction (TX host to programmer, RX programmer to host), the byte in
// hex and its meaning, if any.
QString trace_line(std::chrono::steady_clock::duration since_start, const QString& port, WireDirection direction,
                   std::uint8_t byte, const QString& meaning);

// Every byte of every port of a run, written as it passes. The ports'
// threads all write here, each line whole and at once: a run cut short
// keeps its trace.
class WireTrace {
public:
    WireTrace(SharedStream& stream, std::chrono::steady_clock::time_point start) : stream_(stream), start_(start) {}

    void record(const QString& port, WireDirection direction, std::uint8_t byte, const QString& meaning,
                std::chrono::steady_clock::time_point at);
    // False once a line could not be written.
    bool healthy() const;

private:
    SharedStream& stream_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<bool> healthy_{true};
};
