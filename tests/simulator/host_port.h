// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The host's end of the line, as plain POSIX calls, the way a serial port is used.
class HostPort {
public:
    using Clock = std::chrono::steady_clock;

    explicit HostPort(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~HostPort() { close(); }
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool write(const QByteArray& bytes)
    {
        return ::write(fd_, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

    // Up to `count` bytes, or fewer when `timeout` passes or the line ends first.
    QByteArray read(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
    {
        QByteArray bytes;
        const auto deadline = Clock::now() + timeout;
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[512];
            const ssize_t n =
                ::read(fd_, buffer, std::min<std::size_t>(sizeof buffer, std::size_t(count - bytes.size())));
            if (n <= 0)
                break;
            bytes.append(buffer, int(n));
        }
        return bytes;
    }

    // Whatever arrives during a short window; a silent device leaves it empty.
    QByteArray read_quiet() { return read(1024, std::chrono::milliseconds(120)); }

    // Each byte with the time it was read, for checking the device's own pace.
    std::vector<Clock::time_point> read_timed(int count, QByteArray& bytes)
    {
        std::vector<Clock::time_point> times;
        for (int i = 0; i < count; ++i) {
            const QByteArray one = read(1);
            if (one.isEmpty())
                break;
            bytes.append(one);
            times.push_back(Clock::now());
        }
        return times;
    }

    // True once the line has hung up (the port vanished) within `timeout`;
    // `left_over` gets what was still queued for the host before the end.
    bool hung_up(QByteArray& left_over, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                left_over.append(buffer, int(n));
                continue;
            }
            return n == 0 || errno == EIO;
        }
    }

private:
    int fd_ = -1;
};
