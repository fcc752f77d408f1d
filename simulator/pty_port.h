// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace sim {

// The master side of a pseudo-terminal in raw mode, whose slave the host opens.
class PtyPort {
public:
    PtyPort(); // throws std::runtime_error
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int master_fd() const { return master_; }
    const std::string& path() const { return path_; }
    bool is_open() const { return master_ >= 0; }
    // Both ends go: every host descriptor on the slave is hung up.
    void close();

private:
    int master_ = -1;
    int slave_keeper_ = -1;
    std::string path_;
};

} // namespace sim
