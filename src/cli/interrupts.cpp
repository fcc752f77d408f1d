// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/interrupts.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace {
// The set both the blocking calls and sigtimedwait use, so they always agree on SIGINT and
// SIGTERM.
sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

SignalInterrupts::SignalInterrupts()
{
    const sigset_t set = stop_signals();
    // Threads inherit the creating thread's mask, hence the rule that this object exists before
    // any thread does.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalInterrupts::end_at_once()
{
    const sigset_t set = stop_signals();
    // Affects only the calling thread's mask; once it is unblocked, the signal takes its normal
    // action.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void SignalInterrupts::take_again()
{
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// E.g. 2500 ms becomes 2 s and 500000000 ns. A timeout or other failure returns -1, which is
// mapped to 0 here.
int SignalInterrupts::wait(int ms)
{
    const sigset_t set = stop_signals();
    const timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
    const int signal = sigtimedwait(&set, nullptr, &timeout);
    return signal > 0 ? signal : 0;
}
