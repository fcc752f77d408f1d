// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/lane_event_relay.h"

LaneEventRelay::LaneEventRelay(QObject* parent) : QObject(parent)
{
    connect(this, &LaneEventRelay::woken, this, &LaneEventRelay::hand_on, Qt::QueuedConnection);
}

void LaneEventRelay::push(const LaneEvent& event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(Item{false, event});
    // One wake-up for however many events come before the window looks:
    // 24 lanes ticking at once make no flood of queued calls.
    if (!woken_) {
        woken_ = true;
        emit woken();
    }
}

void LaneEventRelay::lane_ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(Item{true, LaneEvent()});
    if (!woken_) {
        woken_ = true;
        emit woken();
    }
}

void LaneEventRelay::hand_on()
{
    std::deque<Item> items;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items.swap(waiting_);
        woken_ = false;
    }
    for (const Item& item : items) {
        if (item.ended)
            emit lane_has_ended();
        else
            emit event_arrived(item.event);
    }
}
