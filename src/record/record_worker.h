// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The one thread that owns a record's database connections. QtSql lets a
// connection be used only on the thread that made it, so every lane hands its
// request here and waits, bounded, until the request is done: requests run one
// at a time, in the order they came, and a write is committed before its
// caller goes on.
class RecordWorker {
public:
    // `tick` runs on the thread every `tick_interval_ms` (between requests, never
    // during one); `at_exit` runs last on the thread, after every queued request,
    // to close and remove the connections there.
    RecordWorker(std::function<void()> tick, int tick_interval_ms, std::function<void()> at_exit);
    ~RecordWorker();

    // Runs `work` on the thread and rethrows what it threw. When it has not
    // ended within `bound_ms` for itself and `bound_ms` more for each request
    // ahead of it, a RecordError saying so: a request not yet begun is then
    // dropped, one under way may still be committed.
    void run(const std::function<void()>& work, int bound_ms);

    // Runs what is queued, then `at_exit`, and ends the thread. Idempotent.
    void stop();
    // The same within `bound_ms`; false when the thread is still in a request
    // then (it is left running, and stop() waits for it).
    bool stop_within(int bound_ms);

private:
    struct Job {
        std::function<void()> work;
        bool begun = false;
        bool done = false;
        std::exception_ptr failure;
    };

    void loop();
    // Asks the thread to end and waits for it, within `bound` when there is one.
    bool end(std::optional<std::chrono::milliseconds> bound);

    std::function<void()> tick_;
    std::chrono::milliseconds tick_interval_;
    std::function<void()> at_exit_;

    std::mutex mutex_;
    std::condition_variable wake_; // the thread: a request came, or stop
    std::condition_variable done_; // the callers: a request ended
    std::deque<std::shared_ptr<Job>> jobs_;
    bool running_job_ = false;
    bool stopping_ = false;
    bool finished_ = false; // the thread has run `at_exit` and is ending
    std::thread thread_;
};
