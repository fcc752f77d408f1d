// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QList>
#include <QObject>

#include "app/input_hold.h"
#include "protocol/command_output.h"

class DiagnosticSink;
class QWidget;

// Runs a device command's blocking part (waiting for the port, the exchange,
// avrdude) on a thread of its own while the window goes on painting and
// answering the desktop, whose request to close the window is heard at once.
// The rest is as when the command ran on the window's own thread: the
// operator's input to the window waits until the command has ended, and so do
// the monitor's updates, which are then applied in the order they came; the
// command's own lines and bar values show as they come. Only one command runs
// at a time.
class CommandRunner : public QObject {
    Q_OBJECT
public:
    CommandRunner(QWidget& window, DiagnosticSink& diagnostics);

    // Returns once `blocking` has ended. Every wait in it must end when the
    // program is asked to stop, which is how closing the window ends it.
    void run(const std::function<void(CommandOutput& out)>& blocking);
    bool busy() const { return busy_; }
    // Runs `update` now, or once the command that runs has ended.
    void after_command(std::function<void()> update);

signals:
    // What the command shows, from its thread, queued to the window.
    void log_line(const QString& line);
    void progress(int value);

private:
    // The command's output: lines and bar values travel as this object's
    // signals, copied by Qt on their way, so nothing of ours crosses threads.
    class Relay : public CommandOutput {
    public:
        Relay(CommandRunner& runner, DiagnosticSink& diagnostics) : runner_(runner), diagnostics_(diagnostics) {}
        void append_log(const QString& line) override { emit runner_.log_line(line); }
        void set_progress(int value) override { emit runner_.progress(value); }
        void diagnostic(const QString& line) override { diagnostics_.diagnostic(line); }

    private:
        CommandRunner& runner_;
        DiagnosticSink& diagnostics_;
    };

    QWidget& window_;
    Relay relay_;
    InputHold input_hold_;
    bool busy_ = false;
    QList<std::function<void()>> deferred_;
};
