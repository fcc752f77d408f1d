#pragma once

#include <QString>

// Where an operator command shows its results: the window in the program, a
// recorder in tests. Commands run on the GUI thread, so calls are direct.
class CommandOutput {
public:
    virtual ~CommandOutput() = default;
    virtual void append_log(const QString& line) = 0;
    virtual void set_progress(int value) = 0;
    // A line for whoever reads the program's diagnostics, never shown in the window.
    virtual void diagnostic(const QString& line) = 0;
};
