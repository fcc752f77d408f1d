// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <mutex>

#include <QObject>

#include "production/production_lane.h"

// Hands the lanes' events from their threads to the thread this object lives
// in (the window's), in the order each lane told them. The events wait under
// a lock of our own and the signal that wakes the window carries nothing:
// what crosses the threads is seen by the lock alone, never copied unseen
// inside Qt's event queue.
class LaneEventRelay : public QObject {
    Q_OBJECT
public:
    explicit LaneEventRelay(QObject* parent = nullptr);

    // From any thread.
    void push(const LaneEvent& event);
    // A lane has ended for good; from its thread.
    void lane_ended();

signals:
    // In this object's thread, in order.
    void event_arrived(const LaneEvent& event);
    void lane_has_ended();
    // From the pushing thread: there is something to hand on.
    void woken();

private:
    void hand_on();

    std::mutex mutex_;
    struct Item {
        bool ended = false;
        LaneEvent event;
    };
    std::deque<Item> waiting_;
    bool woken_ = false; // a wake-up is on its way and has not been handled
};
