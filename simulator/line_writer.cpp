// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_writer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace sim {

namespace {

// At most this much per write(): a pipe that polls writable takes it without blocking.
constexpr std::size_t chunk = 4096;
// How long the destructor lets waiting lines go out before stopping.
constexpr std::chrono::milliseconds drain_at_exit{1000};
// Each wake-up is announced; the bound only limits how long a missed one could go unnoticed.
constexpr std::chrono::milliseconds longest_wait{1000};

} // namespace

LineWriter::LineWriter(int fd, std::size_t most_waiting) : fd_(fd), most_waiting_(most_waiting)
{
    thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter()
{
    // The order matters. Draining comes first. Setting stopping_ then wakes run from its wait, and
    // stop_ ends a write_all blocked in poll on a reader that takes nothing. Only then can join
    // return.
    drain(drain_at_exit);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    stop_.signal();
    thread_.join();
}

void LineWriter::start(std::string first)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first += '\n';
        // push_front puts `first` ahead of lines queued before start, which were held back because
        // run waits for started_.
        waiting_.push_front(std::move(first));
        started_ = true;
    }
    changed_.notify_all();
}

void LineWriter::write_line(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (broken_)
            return;
        // Past the bound the line is counted instead of kept. The count is reported ahead of the
        // next line that fits, or when the queue empties.
        if (waiting_.size() >= most_waiting_) {
            ++dropped_;
            return;
        }
        // The notice stands where the lines went missing.
        if (dropped_ > 0)
            waiting_.push_back(dropped_notice());
        line += '\n';
        waiting_.push_back(std::move(line));
    }
    changed_.notify_all();
}

std::string LineWriter::dropped_notice()
{
    return "... " + std::to_string(std::exchange(dropped_, 0)) + " lines dropped: standard output was not being read\n";
}

bool LineWriter::drain(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Before start nothing will be written, so there is nothing to wait for. writing_ keeps a
    // batch that has left the queue but is not yet written counted as waiting.
    return changed_.wait_for(lock, bound, [this] { return !started_ || (waiting_.empty() && !writing_); });
}

void LineWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A false result means the wait timed out with nothing to do, so it waits again.
        if (!changed_.wait_for(lock, longest_wait, [this] { return stopping_ || (started_ && !waiting_.empty()); }))
            continue;
        if (stopping_)
            return;
        std::string text;
        // Whole lines are batched up to one chunk. With three 2000-byte lines, the first two go
        // out as 4000 bytes and the third waits for the next pass.
        while (!waiting_.empty() && text.size() + waiting_.front().size() <= chunk) {
            text += waiting_.front();
            waiting_.pop_front();
        }
        if (text.empty()) { // one line longer than a chunk
            text = std::move(waiting_.front());
            waiting_.pop_front();
        }
        if (waiting_.empty() && dropped_ > 0)
            text += dropped_notice();
        writing_ = true;
        // Unlocked while writing, so write_line and drain on other threads are not held up by a
        // slow reader.
        lock.unlock();
        const bool written = write_all(text);
        lock.lock();
        writing_ = false;
        if (!written) {
            // A closed pipe or a hung-up terminal takes nothing more; or told to stop.
            broken_ = true;
            // Queued lines are discarded, and write_line discards any more once broken_ is set.
            waiting_.clear();
        }
        changed_.notify_all();
    }
}

bool LineWriter::write_all(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_.fd(), POLLIN, 0}};
        // The timeout only rechecks; a zero result means poll timed out with nothing ready, and
        // the write is retried.
        const int ready = poll(fds, 2, int(longest_wait.count()));
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A readable stop_ means the destructor is stopping, so a partial write is abandoned.
        if (fds[1].revents & POLLIN)
            return false;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
        const ssize_t n = ::write(fd_, text.data() + done, std::min(chunk, text.size() - done));
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace sim
