// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "link/diagnostics.h"

// Where a command shows its results while its flow runs: the window's log
// pane and progress bar, vostrel-cli's result lines and progress, a recorder
// in tests. Called on the thread that runs the flow.
class CommandOutput : public DiagnosticSink {
public:
    // A line the operator reads (the window's log pane).
    virtual void append_log(const QString& line) = 0;
    // The window's progress bar, 0 to 100.
    virtual void set_progress(int value) = 0;
};
