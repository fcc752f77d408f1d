// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class Interrupts;

// Where the thread that started a run's lanes waits for them: their ends,
// the operator's Ctrl+C and SIGTERM, and a bound no fault may outlast.
class RunWaiter {
public:
    explicit RunWaiter(int lanes) : left_(lanes) {}

    static constexpr int no_bound = -1;

    // A lane has ended; called on its thread.
    void lane_ended();
    // Returns once every lane has ended, calling `on_interrupt` with the
    // signal's number and how many came so far as each comes. False when
    // `bound_ms` passed first; `no_bound` waits for as long as it takes. The
    // lanes' ends are looked at every `look_ms`.
    bool wait(Interrupts* interrupts, int bound_ms, const std::function<void(int signal, int count)>& on_interrupt,
              int look_ms = 50);

private:
    // A standard mutex, which ThreadSanitizer sees: what a lane did before
    // its end is ordered before what the waiting thread does after.
    std::mutex mutex_;
    std::condition_variable ended_;
    int left_;
};
