// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_runner.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include "link/diagnostics.h"

CommandRunner::CommandRunner(QWidget& window, DiagnosticSink& diagnostics)
    : QObject(&window), window_(window), relay_(*this, diagnostics)
{
}

void CommandRunner::run(const std::function<void(CommandOutput& out)>& blocking)
{
    busy_ = true;
    input_hold_.hold();
    window_.setCursor(Qt::WaitCursor);
    // The end is told under a standard mutex, which ThreadSanitizer sees, so
    // that what the command did is ordered before what follows here.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        blocking(relay_);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    }));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // Paint, resize, the window manager's pings and closing go on; keys and
    // clicks are held by input_hold_.
    loop.exec();
    {
        // The loop also ends when the program quits; the command, asked to
        // stop with it, ends within moments.
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return done; });
    }
    thread->wait();
    // The command's last lines were queued before its end; they go first.
    QCoreApplication::sendPostedEvents(&window_, QEvent::MetaCall);
    window_.unsetCursor();
    busy_ = false;
    // What was held is handed on from the event loop, after these updates;
    // a port choice among them opens a dialog, which takes input at once.
    input_hold_.release();
    const QList<std::function<void()>> updates = std::exchange(deferred_, {});
    for (const std::function<void()>& update : updates)
        update();
}

void CommandRunner::after_command(std::function<void()> update)
{
    if (busy_)
        deferred_ << std::move(update);
    else
        update();
}
