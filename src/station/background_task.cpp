// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/background_task.h"

#include <mutex>

// What the work's thread and this object both see: whether the object still
// wants to hear of the end.
struct BackgroundTask::Shared {
    std::mutex mutex;
    BackgroundTask* owner = nullptr;
    bool done = false;
};

BackgroundTask::BackgroundTask(QObject* parent) : QObject(parent)
{
    connect(this, &BackgroundTask::work_done, this, &BackgroundTask::collect, Qt::QueuedConnection);
}

BackgroundTask::~BackgroundTask()
{
    if (!thread_.joinable())
        return;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->owner = nullptr;
        done = shared_->done;
    }
    if (done)
        thread_.join();
    else
        thread_.detach();
}

void BackgroundTask::start(std::function<void()> work)
{
    if (thread_.joinable())
        return;
    shared_ = std::make_shared<Shared>();
    shared_->owner = this;
    thread_ = std::thread([shared = shared_, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
        // Under the lock: the owner is either still there or has let go.
        if (shared->owner)
            emit shared->owner->work_done();
    });
}

void BackgroundTask::collect()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->done)
            return;
    }
    thread_.join();
    emit finished();
}
