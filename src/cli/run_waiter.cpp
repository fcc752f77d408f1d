// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run_waiter.h"

#include <algorithm>
#include <chrono>

#include "cli/interrupts.h"

void RunWaiter::lane_ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --left_;
    ended_.notify_all();
}

bool RunWaiter::wait(Interrupts* interrupts, int bound_ms,
                     const std::function<void(int signal, int count)>& on_interrupt, int look_ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    int count = 0;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto slice = interrupts ? std::chrono::milliseconds(0) : std::chrono::milliseconds(look_ms);
            if (ended_.wait_for(lock, slice, [this] { return left_ == 0; }))
                return true;
        }
        if (bound_ms != no_bound && Clock::now() > deadline)
            return false;
        if (interrupts) {
            // A signal ends the wait at once; only the lanes' ends wait for the next look.
            if (const int signal = interrupts->wait(look_ms)) {
                on_interrupt(signal, ++count);
                // The lanes end soon now: their ends are looked at often, so that the run ends at once with them.
                look_ms = std::min(look_ms, 50);
            }
        }
    }
}
