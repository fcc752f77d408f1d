// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

class QLockFile;

// A serial device opened for this program alone: the descriptor, in raw
// mode at the given speed, and the lock that tells other programs (and other
// copies of this one) that the port is taken. Closed when destroyed.
class PortFile {
public:
    enum class Failure {
        none,
        absent,            // no such device file
        permission_denied, // no right to open it
        busy,              // another program holds it (its lock, or an exclusive open)
        not_a_port,        // the file is no terminal
        other,
    };

    PortFile();
    ~PortFile();
    PortFile(PortFile&& other) noexcept;
    PortFile& operator=(PortFile&& other) noexcept;
    PortFile(const PortFile&) = delete;
    PortFile& operator=(const PortFile&) = delete;

    // Opens `path` non-blocking, takes its lock, makes it exclusive and sets
    // the line to raw 8N1 without flow control, at `baud_rate` when it is not
    // 0 (0 leaves the speed as the system has it, as the port scan's probe
    // does). On failure the object stays closed, with failure() and error() set.
    bool open(const QString& path, int baud_rate);
    void close();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    Failure failure() const { return failure_; }
    QString error() const { return error_; }

private:
    void fail(Failure failure, const QString& error);

    int fd_ = -1;
    std::unique_ptr<QLockFile> lock_;
    Failure failure_ = Failure::none;
    QString error_;
};

// The lock file a port's users agree on (the UUCP convention Qt's own serial
// port follows): LCK..<name> in the first writable lock folder; empty when none is writable.
QString port_lock_path(const QString& port_path);
