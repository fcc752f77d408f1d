// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_worker.h"

#include <algorithm>

#include "record/record.h"

using Clock = std::chrono::steady_clock;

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

void RecordWorker::let_end(std::function<void()> ended)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = std::move(ended);
    stopping_ = true;
    wake_.notify_all();
    if (thread_.joinable())
        thread_.detach();
}

void RecordWorker::stop()
{
    end(std::nullopt);
}

Clock::time_point RecordWorker::until(Clock::time_point by_bound) const
{
    return deadline_ ? std::min(*deadline_, by_bound) : by_bound;
}

void RecordWorker::set_deadline(Clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = deadline_ ? std::min(*deadline_, deadline) : deadline;
    // The callers waiting now measure against it too.
    done_.notify_all();
}

bool RecordWorker::stalled(int bound_ms) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return given_up_on_ || (busy_since_ && Clock::now() - *busy_since_ > std::chrono::milliseconds(bound_ms));
}

bool RecordWorker::wait_until_bound(std::unique_lock<std::mutex>& lock, Clock::time_point by_bound,
                                    const std::function<bool()>& ended)
{
    // A deadline set meanwhile wakes the wait and shortens it.
    while (!ended()) {
        const Clock::time_point by = until(by_bound);
        if (Clock::now() >= by)
            return false;
        done_.wait_until(lock, by);
    }
    return true;
}

bool RecordWorker::end(std::optional<std::chrono::milliseconds> bound)
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    const auto finished = [this] { return finished_; };
    if (!bound)
        done_.wait(lock, finished);
    else if (!wait_until_bound(lock, Clock::now() + *bound, finished))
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
    const Clock::time_point began = Clock::now();
    jobs_.push_back(job);
    wake_.notify_one();
    if (!wait_until_bound(lock, began + bound, [&] { return job->done; })) {
        // A request not yet begun leaves the queue, so that it neither runs
        // late nor lengthens the bound of those behind it.
        if (!job->begun)
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
        given_up_on_ = true;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        throw RecordTimeout(QStringLiteral("the record did not answer within %1 ms").arg(qint64(waited.count())));
    }
    if (job->failure)
        std::rethrow_exception(job->failure);
}

void RecordWorker::loop()
{
    auto next_tick = Clock::now() + tick_interval_;
    std::unique_lock<std::mutex> lock(mutex_);
    // Whatever runs on the thread is timed, so that one that hangs shows.
    const auto timed = [&](const std::function<void()>& body) {
        busy_since_ = Clock::now();
        lock.unlock();
        body();
        lock.lock();
        busy_since_.reset();
        given_up_on_ = false;
    };
    for (;;) {
        wake_.wait_until(lock, next_tick, [&] { return stopping_ || !jobs_.empty(); });
        if (!jobs_.empty()) {
            std::shared_ptr<Job> job = jobs_.front();
            jobs_.pop_front();
            job->begun = true;
            running_job_ = true;
            timed([&] {
                try {
                    job->work();
                } catch (...) {
                    job->failure = std::current_exception();
                }
            });
            running_job_ = false;
            job->done = true;
            done_.notify_all();
        } else if (stopping_) {
            break;
        }
        // A stopping worker only finishes what was queued: a tick would reach
        // for the server again.
        if (!stopping_ && Clock::now() >= next_tick) {
            timed([&] {
                try {
                    tick_();
                } catch (...) {
                    // A tick that fails tries again at the next one.
                }
            });
            next_tick = Clock::now() + tick_interval_;
        }
    }
    lock.unlock();
    at_exit_();
    lock.lock();
    finished_ = true;
    done_.notify_all();
    // Taken out first: it may destroy this worker, and with it ended_ itself.
    const std::function<void()> ended = std::move(ended_);
    lock.unlock();
    if (ended)
        ended();
}
