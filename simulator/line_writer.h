// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "wakeup.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

// Writes lines to a descriptor on a thread of its own, so that a reader that
// falls behind (or stops reading a pipe) never holds up the device. Every
// line is written out whole as soon as the descriptor takes it; while it does
// not, lines wait, and past a bound they are dropped and counted. The process
// should ignore SIGPIPE, so that a reader going away ends only the output.
class LineWriter {
public:
    explicit LineWriter(int fd, std::size_t most_waiting = 100000); // throws std::runtime_error
    // Gives the lines waiting a short while to go out, then stops.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Nothing is written before this: `first` goes out ahead of every line
    // given so far. So a reader who acts on the first line finds everything
    // that reports on it already in place.
    void start(std::string first);
    // Safe from any thread; `line` has no newline of its own.
    void write_line(std::string line);
    // Waits until every line given so far is written; false on timeout.
    bool drain(std::chrono::milliseconds bound);

private:
    void run();
    bool write_all(const std::string& text);
    std::string dropped_notice(); // under mutex_; counts again from 0

    const int fd_;
    const std::size_t most_waiting_;
    Wakeup stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    std::size_t dropped_ = 0;
    bool started_ = false;
    bool writing_ = false;
    bool broken_ = false; // the descriptor failed: nothing more will go out
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sim
