#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QByteArray>

enum class WireDirection { to_programmer, from_programmer };

// Sees every byte a connection writes and every byte it receives, when it
// happens, on the connection's I/O thread: the trace of a production run.
using WireObserver =
    std::function<void(WireDirection direction, const QByteArray& bytes, std::chrono::steady_clock::time_point at)>;
