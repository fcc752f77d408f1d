// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <QObject>

// A piece of work that may keep its thread for a long while (opening a
// record whose server takes its time, closing one): run on a thread of its
// own so that the window goes on answering, its end told in the thread this
// object lives in. What the work hands back it keeps itself, under a lock of
// its own or read once finished() has come.
class BackgroundTask : public QObject {
    Q_OBJECT
public:
    explicit BackgroundTask(QObject* parent = nullptr);
    // A work still under way cannot be called back: its thread is let be,
    // and the process is to end without waiting for it (see left_running()).
    ~BackgroundTask() override;

    // Once at a time.
    void start(std::function<void()> work);
    bool running() const { return thread_.joinable(); }

signals:
    void finished();
    // From the work's thread, as it ends.
    void work_done();

private:
    void collect();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
