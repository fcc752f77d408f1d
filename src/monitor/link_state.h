// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <QList>
#include <QStringList>

#include "link/serial_link.h"
#include "link/stop_signal.h"

// The flags, names and lists that the monitor thread, the GUI thread and the
// thread a window command waits on share.
// Every access goes through LinkState::lock().
struct LinkFields {
    bool com_en = false;   // the monitor owns the port connection
    bool state = true;     // the connection must be opened before the next identification
    bool read_coms = true; // a port scan is due
    QStringList com;       // ports of the last successful scan
    QString item;          // the port the operator chose last
    bool item_flag = false;
    QString serport;        // the selected port; empty: none yet
    bool kirn_flag = false; // the chip identified last is a KIRN chip
    bool merkan_olva_iden = false;
    bool merkan_kirn_iden = false;
    bool opisanie_olva = false;
    bool opisanie_kirn = false;
    bool progress_olva = false;         // a RAM load went out; the monitor reports its completion
    double progress_kirna = 0;          // progress per KIRN burn tick
    std::optional<QList<int>> mas;      // KIRN keys of the last file that passed the KIRN check
    std::optional<QList<int>> mas_olva; // OLVA keys of the last file that passed the OLVA check

    bool held = false;             // a device command holds the port
    bool burn_handed_over = false; // a burn command gave the port back open: its ticks and completion are due
    int chip_label_overrides = 0;  // times the operator set the chip label through the board override
    int status_clears = 0;         // times something other than the monitor changed the status message
    bool monitor_ended = false;    // the monitor will never take the port back
    bool stop_requested = false;   // the program is closing
};

class LinkState {
public:
    // Scoped access: the lock is held for the life of the object, and waiters
    // are woken when it ends, since any field may have changed.
    class Access {
    public:
        explicit Access(LinkState& owner) : owner_(owner), locker_(owner.mutex_) {}
        ~Access() { owner_.changed_.notify_all(); }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        LinkFields* operator->() { return &owner_.fields_; }
        LinkFields& operator*() { return owner_.fields_; }

    private:
        LinkState& owner_;
        std::lock_guard<std::mutex> locker_;
    };

    Access lock() { return Access(*this); }

    // Waits, with the lock released meanwhile, until `condition` holds; the
    // condition runs under the lock and may change fields, so a test and the
    // change it allows are one step. A negative timeout waits without bound.
    // Returns whether the condition held.
    template <class Condition> bool wait_until(Condition condition, int timeout_ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto holds = [&] { return condition(fields_); };
        const bool held = timeout_ms < 0 ? (changed_.wait(lock, holds), true)
                                         : changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), holds);
        if (held)
            changed_.notify_all(); // the condition may have changed fields others wait on
        return held;
    }

    // Sleeps for `ms` unless the program is closing; returns false when it is.
    bool sleep_unless_stopped(int ms)
    {
        return !wait_until([](const LinkFields& f) { return f.stop_requested; }, ms);
    }

    bool stop_requested() { return lock()->stop_requested; }

    QString serport() { return lock()->serport; }

    bool monitor_ended() { return lock()->monitor_ended; }

    // The program is closing: every wait of the monitor and of a command
    // ends at once, the connections' reads and writes included.
    void request_stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fields_.stop_requested = true;
        stop_.request();
        changed_.notify_all();
    }

    // The stop that every connection of this state and every wait of its users honours.
    const StopSignal& stop() const { return stop_; }

    // The port connection. Only one party uses it at a time, as the hand-over decides.
    SerialLink& serg() { return serg_; }

private:
    // Standard primitives rather than Qt's, so that ThreadSanitizer sees the
    // lock that guards the fields.
    std::mutex mutex_;
    std::condition_variable changed_;
    LinkFields fields_;
    StopSignal stop_;
    SerialLink serg_{&stop_};
};
