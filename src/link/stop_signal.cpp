// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/stop_signal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

StopSignal::StopSignal()
{
    int ends[2] = {-1, -1};
    // If pipe2 fails, both ends stay -1. request() then only sets the flag, and sleep_for polls no
    // descriptor, so it just sleeps by time.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_end_ = ends[0];
        write_end_ = ends[1];
    }
}

StopSignal::~StopSignal()
{
    if (read_end_ >= 0)
        ::close(read_end_);
    if (write_end_ >= 0)
        ::close(write_end_);
}

void StopSignal::request()
{
    // The flag is stored before the byte is written, so a poller woken by the pipe finds
    // requested() already true.
    requested_.store(true);
    // One byte is enough and is never read: the pipe stays readable for good.
    const char byte = 1;
    if (write_end_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(write_end_, &byte, 1);
    }
}

bool StopSignal::requested() const
{
    return requested_.load();
}

// Returns true when the whole time passed and false when a stop was requested. sleep_for(0)
// returns true at once unless a stop is already pending.
bool StopSignal::sleep_for(int ms) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd ready{read_end_, POLLIN, 0};
        // A poll failure other than EINTR ends the sleep early and reports true unless a stop has
        // arrived by then.
        if (::poll(&ready, read_end_ >= 0 ? 1 : 0, static_cast<int>(left)) < 0 && errno != EINTR)
            return !requested();
    }
    return false;
}
