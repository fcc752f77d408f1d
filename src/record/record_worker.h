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
    // ahead of it, or by the deadline, a RecordTimeout saying so: a request
    // not yet begun is then dropped, one under way may still be committed.
    void run(const std::function<void()>& work, int bound_ms);

    // From now on no caller waits past `deadline`, whatever its own bound:
    // a run that is stopping at once does not wait on a server that stopped
    // answering. An earlier deadline stays.
    void set_deadline(std::chrono::steady_clock::time_point deadline);

    // True while a request or a tick has been under way for longer than
    // `bound_ms`, or since a caller gave up on a request and nothing has ended
    // on the thread: the thread is stuck on something that does not answer.
    bool stalled(int bound_ms) const;

    // Runs what is queued, then `at_exit`, and ends the thread. Idempotent.
    // Unbounded: the owner of a worker that stop_within() could not end must
    // let it be (the process ends without it) rather than destroy it.
    void stop();
    // The same within `bound_ms`; false when the thread is still in a request
    // then (it is left running, and stop() waits for it).
    bool stop_within(int bound_ms);
    // Asks the thread to end after what it is doing and waits for nothing:
    // for an owner that lets the worker be, stuck in a call that may never
    // return. Once the thread has ended (if ever) it calls `ended` last, which
    // may destroy the worker; nobody else may.
    void let_end(std::function<void()> ended);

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
    std::function<void()> ended_; // given by let_end()

    // The earlier of the deadline and `by_bound`.
    std::chrono::steady_clock::time_point until(std::chrono::steady_clock::time_point by_bound) const;
    // Waits on done_ until `ended` holds: false when `by_bound` or the deadline came first.
    bool wait_until_bound(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point by_bound,
                          const std::function<bool()>& ended);

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the thread: a request came, or stop
    std::condition_variable done_; // the callers: a request ended
    std::deque<std::shared_ptr<Job>> jobs_;
    bool running_job_ = false;
    bool stopping_ = false;
    bool finished_ = false; // the thread has run `at_exit` and is ending
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::optional<std::chrono::steady_clock::time_point> busy_since_; // a request or a tick under way since
    bool given_up_on_ = false; // a caller stopped waiting, and nothing has ended since
    std::thread thread_;
};
