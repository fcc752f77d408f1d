// SPDX-License-Identifier: GPL-3.0-or-later
#include "wakeup.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {

// The eventfd counter starts at 0 and is non-blocking, so neither signal() nor clear() ever waits;
// poll() on fd() reports it readable while the counter is above zero.
Wakeup::Wakeup()
{
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

Wakeup::~Wakeup()
{
    ::close(fd_);
}

void Wakeup::signal()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void Wakeup::clear()
{
    std::uint64_t count = 0;
    // One read resets the whole counter to zero however many signals came; with none pending the
    // non-blocking read simply fails and nothing changes.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

} // namespace sim
