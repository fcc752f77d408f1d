// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

// A request to stop that every wait of a run can see at once: the waits of
// the connection (its reads, writes and drains), the settle waits and the
// pauses. Requested once, it stays requested. request() may be called from
// any thread, and from a signal handler.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    bool requested() const;
    // Waits `ms`; false, at once, when a stop is requested before or meanwhile.
    bool sleep_for(int ms) const;
    // Readable once a stop is requested, for a poll() beside other descriptors.
    int fd() const { return read_end_; }

private:
    std::atomic<bool> requested_{false};
    int read_end_ = -1;
    int write_end_ = -1;
};
