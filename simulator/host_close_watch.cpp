// SPDX-License-Identifier: GPL-3.0-or-later
#include "host_close_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace sim {

HostCloseWatch::HostCloseWatch(const std::string& device_path)
{
    // Non-blocking, so take_closed can read until the queue is empty and stop on EAGAIN instead of
    // waiting.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    // A failed watch also closes the descriptor, leaving fd() at -1 as after a failed init.
    if (inotify_add_watch(fd_, device_path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        close();
}

HostCloseWatch::~HostCloseWatch()
{
    close();
}

bool HostCloseWatch::take_closed()
{
    bool closed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // Zero bytes or an error, such as EAGAIN once drained, ends the loop with what was seen so
        // far.
        if (n <= 0)
            return closed;
        for (const char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            closed |= (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0;
            // Each record is a fixed header followed by len bytes of name, so the next record
            // starts after both.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

void HostCloseWatch::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace sim
