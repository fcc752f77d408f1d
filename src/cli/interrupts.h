// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The operator's Ctrl+C (SIGINT) and SIGTERM, taken as events by the thread
// that waits for a run rather than by a signal handler, so that the run can
// decide what each one means at that moment.
class Interrupts {
public:
    virtual ~Interrupts() = default;
    // Waits up to `ms` for one; the signal's number, or 0 when none came.
    virtual int wait(int ms) = 0;
    // For a command with nothing to finish: from now on the signals end the
    // process at once, as they do any program.
    virtual void end_at_once() {}
    // Takes them as events again; before any thread is started.
    virtual void take_again() {}
};

// SIGINT and SIGTERM blocked in the calling thread, and so in every thread
// started after it, and taken with sigtimedwait(). Make it before any thread.
class SignalInterrupts : public Interrupts {
public:
    SignalInterrupts();
    int wait(int ms) override;
    void end_at_once() override;
    void take_again() override;
};
