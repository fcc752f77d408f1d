// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QStringList>

#include "protocol/command_output.h"

// Records what a command shows, as the window would show it.
class RecordingOutput : public CommandOutput {
public:
    void append_log(const QString& line) override { log << line; }
    void set_progress(int value) override { progress << value; }
    void diagnostic(const QString& line) override { diagnostics << line; }
    int last_progress() const { return progress.isEmpty() ? -1 : progress.last(); }

    QStringList log;
    QList<int> progress;
    QStringList diagnostics;
};
