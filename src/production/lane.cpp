// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/lane.h"

#include <utility>

#include "link/link_error.h"

void Lane::burn_starting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Decided under the same lock as wind_down(): a burn either starts before
    // the Ctrl+C and is followed to its end, or never starts.
    if (stop_.requested() || winding_down_)
        throw StopRequested();
    burning_ = true;
}

void Lane::burn_ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    burning_ = false;
}

bool Lane::wind_down()
{
    std::lock_guard<std::mutex> lock(mutex_);
    winding_down_ = true;
    if (burning_)
        return true;
    stop_.request();
    return false;
}

void Lane::stop_now()
{
    std::lock_guard<std::mutex> lock(mutex_);
    winding_down_ = true;
    stop_.request();
}

bool Lane::winding_down() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return winding_down_;
}

bool Lane::burning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return burning_;
}

void Lane::hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

bool Lane::resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(held_, false);
}

bool Lane::held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}
