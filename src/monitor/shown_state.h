// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>

#include <QString>

#include "monitor/device_action.h"

// What the window shows as a result of the monitor's own updates, so that an
// update which would change nothing is not sent at all. Line noise or a
// device of another kind on the port makes the monitor repeat the same
// updates thousands of times a second; queued for the window, they would
// grow without bound and keep it from answering the operator.
class ShownState {
public:
    // Each returns whether the window would change, and then records the new value.
    bool action_changes(DeviceAction action, bool enabled)
    {
        bool& shown = actions_[static_cast<std::size_t>(action)];
        const bool changes = shown != enabled;
        shown = enabled;
        return changes;
    }
    // The status message is a temporary one: hovering over a menu clears it
    // behind the monitor's back, and the window counts such clears; after
    // one, the monitor's next text is shown even if it is the same again.
    bool status_changes(const QString& text, int clears_so_far)
    {
        const bool cleared = clears_so_far != status_clears_;
        status_clears_ = clears_so_far;
        return record(status_, text) || cleared;
    }
    // The board override sets the chip label behind the monitor's back; a
    // label it has shown since the monitor's last one counts as a change.
    bool label_changes(const QString& text, int overrides_so_far)
    {
        const bool overridden = overrides_so_far != label_overrides_;
        label_overrides_ = overrides_so_far;
        return record(label_, text) || overridden;
    }
    // Progress within one read phase: the bar ignores values outside 0..100,
    // and nothing else moves it while the monitor reads.
    void forget_progress() { progress_.reset(); }
    bool progress_changes(int value)
    {
        if (value < 0 || value > 100)
            return false;
        const bool changes = progress_ != value;
        progress_ = value;
        return changes;
    }
    const std::optional<QString>& status() const { return status_; }

private:
    static bool record(std::optional<QString>& shown, const QString& text)
    {
        const bool changes = shown != text;
        shown = text;
        return changes;
    }

    // Every action is enabled when the window has been built.
    std::array<bool, 5> actions_{true, true, true, true, true};
    std::optional<QString> status_;
    int status_clears_ = 0;
    std::optional<QString> label_;
    int label_overrides_ = 0;
    std::optional<int> progress_;
};
