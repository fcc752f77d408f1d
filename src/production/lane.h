// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

#include <QString>

#include "link/stop_signal.h"

// One port's run as the thread that waits for the whole run sees it: the stop
// that ends its waits, and whether one of its burns is under way. The
// operator's first Ctrl+C lets a burn under way reach its end (and be
// recorded) and stops everything else at once; the second stops everything.
class Lane {
public:
    explicit Lane(const QString& port) : port_(port) {}

    const QString& port() const { return port_; }
    const StopSignal& stop() const { return stop_; }

    // Called before the first byte of a burn goes out; throws StopRequested
    // when the run was asked to end first, so that nothing is sent.
    void burn_starting();
    void burn_ended();

    // The first Ctrl+C: no new chip, and a lane with no burn under way stops
    // now. Returns whether a burn is under way and goes on to its end.
    bool wind_down();
    // The second: everything stops now.
    void stop_now();
    // No new chip is to be taken.
    bool winding_down() const;
    bool burning() const;

    // Chips failed in a row: the lane takes no chip until the operator's word.
    void hold();
    // The operator's word: true when the lane was held.
    bool resume();
    bool held() const;

private:
    const QString port_;
    StopSignal stop_;
    mutable std::mutex mutex_;
    bool burning_ = false;
    bool winding_down_ = false;
    bool held_ = false;
};
