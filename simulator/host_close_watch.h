// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace sim {

// Tells when the host closes the terminal. Our own slave descriptor hides that
// from the master, so it is watched on the device node instead.
class HostCloseWatch {
public:
    explicit HostCloseWatch(const std::string& device_path); // without a watch, fd() is -1
    ~HostCloseWatch();
    HostCloseWatch(const HostCloseWatch&) = delete;
    HostCloseWatch& operator=(const HostCloseWatch&) = delete;

    int fd() const { return fd_; }
    // Call when fd() is readable: true if the host closed the terminal since the last call.
    bool take_closed();
    void close();

private:
    int fd_ = -1;
};

} // namespace sim
