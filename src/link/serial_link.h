// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QString>

#include "link/port_file.h"
#include "link/wire_observer.h"

class StopSignal;

// One connection to the programmer, used directly by the thread that holds
// the port (the monitor, a command during a hand-over, a vostrel-cli port's
// thread), one at a time as the hand-over decides: blocking reads and writes
// on the device with the bounds the protocol sets, and no thread of its own.
// A stop requested on the StopSignal it was given ends any wait at once
// (StopRequested).
//
// Failures (open, reopen, write, read on a closed or vanished port) throw LinkError.
class SerialLink {
public:
    // A serial device that takes nothing for this long is stuck: 2 s is over
    // 200 bytes of line time, more than any exchange writes at once. Bounds
    // each write and each drain.
    static constexpr int write_bound_ms = 2000;

    explicit SerialLink(const StopSignal* stop = nullptr);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Input already waiting belongs to an earlier conversation (a late answer
    // to a command that gave up): a fresh connection starts without it.
    void open(const QString& port_name, int baud_rate, int read_timeout_ms);
    // Opens again with the settings of the last open; fails if there was none.
    void reopen();
    void close();
    // May be asked from any thread.
    bool is_open() const;
    bool was_ever_opened() const;
    QString port_name() const;
    int read_timeout() const;

    // Writes return once the device has accepted the bytes; they do not wait
    // for transmission (drain() does). `meaning` names each byte for the observer.
    void write_byte(std::uint8_t byte, const QString& meaning = QString());
    void write(const QByteArray& bytes, const WriteMeaning& meaning = nullptr);
    // Each byte a write of its own, back to back.
    void write_each(const QByteArray& bytes, const WriteMeaning& meaning = nullptr);
    // One byte, or nothing when none arrives within the read timeout.
    std::optional<std::uint8_t> read(const ReadMeaning& meaning = nullptr);
    // The same within `timeout_ms` instead, for one read.
    std::optional<std::uint8_t> read_within(int timeout_ms, const ReadMeaning& meaning = nullptr);
    // Returns when every byte written so far has left the host.
    void drain();

    void set_observer(WireObserver observer);

private:
    void write_bytes(const QByteArray& bytes, bool each_alone, const WriteMeaning& meaning);
    void write_chunk(int fd, const char* data, int size, int first_index, const QByteArray& bytes,
                     const WriteMeaning& meaning);
    int open_fd(const QString& consequence);
    void wait_ready(int fd, short events, int timeout_ms, bool& ready);
    // The port went away under an open connection: closed for good, and every
    // later use fails with `failure`.
    [[noreturn]] void lose(const QString& failure);
    QString port_failure() const;
    void observe(WireDirection direction, std::uint8_t byte, const QString& meaning);
    void discard_waiting_input(int fd);

    const StopSignal* stop_;
    WireObserver observer_;
    QByteArray received_; // read from the device, not yet taken
    int taken_ = 0;

    // Guards what another thread may ask (is_open) against the holder's changes.
    mutable std::mutex mutex_;
    PortFile file_;
    bool ever_opened_ = false;
    QString failure_; // why the port went away, when it vanished
    QString port_name_;
    int baud_rate_ = 0;
    int read_timeout_ms_ = 0;
};
