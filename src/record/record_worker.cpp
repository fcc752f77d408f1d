// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_worker.h"

#include <algorithm>

#include "record/record.h"

RecordWorker::RecordWorker(std::function<void()> tick, int tick_interval_ms, std::function<void()> at_exit)
    : tick_(std::move(tick)), tick_interval_(std::max(tick_interval_ms, 1)), at_exit_(std::move(at_exit))
{
    thread_ = std::thread([this] { loop(); });
}

RecordWorker::~RecordWorker()
{
    stop();
}

bool RecordWorker::stop_within(int bound_ms)
{
    return end(std::chrono::milliseconds(bound_ms));
}

void RecordWorker::stop()
{
    end(std::nullopt);
}

bool RecordWorker::end(std::optional<std::chrono::milliseconds> bound)
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    const auto finished = [this] { return finished_; };
    if (!bound)
        done_.wait(lock, finished);
    else if (!done_.wait_for(lock, *bound, finished))
        return false;
    lock.unlock();
    if (thread_.joinable())
        thread_.join();
    return true;
}

void RecordWorker::run(const std::function<void()>& work, int bound_ms)
{
    auto job = std::make_shared<Job>();
    job->work = work;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_)
        throw RecordError(QStringLiteral("the record is closing"));
    const auto ahead = jobs_.size() + (running_job_ ? 1 : 0);
    const auto bound = std::chrono::milliseconds(qint64(bound_ms) * qint64(ahead + 1));
    jobs_.push_back(job);
    wake_.notify_one();
    if (!done_.wait_for(lock, bound, [&] { return job->done; })) {
        // A request not yet begun leaves the queue, so that it neither runs
        // late nor lengthens the bound of those behind it.
        if (!job->begun)
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
        throw RecordTimeout(QStringLiteral("the record did not answer within %1 ms").arg(qint64(bound.count())));
    }
    if (job->failure)
        std::rethrow_exception(job->failure);
}

void RecordWorker::loop()
{
    auto next_tick = std::chrono::steady_clock::now() + tick_interval_;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_until(lock, next_tick, [&] { return stopping_ || !jobs_.empty(); });
        if (!jobs_.empty()) {
            std::shared_ptr<Job> job = jobs_.front();
            jobs_.pop_front();
            job->begun = true;
            running_job_ = true;
            lock.unlock();
            try {
                job->work();
            } catch (...) {
                job->failure = std::current_exception();
            }
            lock.lock();
            running_job_ = false;
            job->done = true;
            done_.notify_all();
        } else if (stopping_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= next_tick) {
            lock.unlock();
            try {
                tick_();
            } catch (...) {
                // A tick that fails tries again at the next one.
            }
            lock.lock();
            next_tick = std::chrono::steady_clock::now() + tick_interval_;
        }
    }
    lock.unlock();
    at_exit_();
    lock.lock();
    finished_ = true;
    done_.notify_all();
}
