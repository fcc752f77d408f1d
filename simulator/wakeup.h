// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace sim {

// Lets another thread cut the serving loop's poll() short.
class Wakeup {
public:
    Wakeup(); // throws std::runtime_error
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    int fd() const { return fd_; }
    void signal();
    void clear();

private:
    int fd_ = -1;
};

} // namespace sim
