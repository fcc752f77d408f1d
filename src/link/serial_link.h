#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QString>

#include "link/wire_observer.h"

class SerialIoThread;
class SerialPortWorker;

// One connection to the programmer. Its QSerialPort lives on an I/O thread of
// its own, so the monitor thread and the GUI thread can both use the connection
// (one at a time) without moving a QObject between threads: calls are
// marshalled to the I/O thread and block until done, and received bytes are
// buffered here so that none is dropped before it is read.
//
// Failures (open, reopen, write, read on a closed or vanished port) throw LinkError.
class SerialLink {
public:
    // A serial facility that takes nothing for this long is stuck: 2 s is over
    // 200 bytes of line time, more than any exchange writes at once. Bounds
    // each write and each drain.
    static constexpr int write_bound_ms = 2000;

    SerialLink();
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void open(const QString& port_name, int baud_rate, int read_timeout_ms);
    // Opens again with the settings of the last open; fails if there was none.
    void reopen();
    void close();
    bool is_open() const;
    bool was_ever_opened() const;
    QString port_name() const;
    int read_timeout() const;

    // Writes return once the serial facility has accepted the bytes; they do
    // not wait for transmission (drain() does).
    void write(const QByteArray& bytes);
    void write_byte(std::uint8_t byte) { write(QByteArray(1, static_cast<char>(byte))); }
    // Each byte a write of its own, back to back, in one hand-off to the I/O thread.
    void write_each(const QByteArray& bytes);
    // One byte, or nothing when none arrives within the read timeout.
    std::optional<std::uint8_t> read();
    // Returns when every byte written so far has left the host.
    void drain();

    // Sees every byte written and received from now on (see WireObserver).
    void set_observer(WireObserver observer);

    // Wakes a waiting read for good (shutdown): reads then return nothing at once.
    void interrupt();

    // Called on the I/O thread by the worker.
    void deliver_received(const QByteArray& bytes);
    void deliver_failure(const QString& error);
    void deliver_opened();
    // Runs the pending call; on the I/O thread.
    void run_pending_call();

private:
    void run_on_io_thread(const std::function<void(SerialPortWorker&)>& call);
    void write_bytes(const QByteArray& bytes, bool byte_by_byte);
    // Under mutex_.
    QString closed_port_text(const QString& consequence) const;

    std::unique_ptr<SerialIoThread> io_thread_;
    SerialPortWorker* worker_ = nullptr; // owned by io_thread_, lives on it

    // A marshalled call is handed over under a standard mutex, so the hand-off
    // is visible to ThreadSanitizer as well as correct.
    std::mutex one_call_at_a_time_;
    std::mutex call_mutex_;
    std::condition_variable call_done_;
    const std::function<void(SerialPortWorker&)>* pending_call_ = nullptr;
    bool call_finished_ = false;

    mutable std::mutex mutex_;
    std::condition_variable received_;
    std::deque<std::uint8_t> buffer_;
    bool open_ = false;
    bool ever_opened_ = false;
    bool interrupted_ = false;
    QString failure_;
    QString port_name_;
    int baud_rate_ = 0;
    int read_timeout_ms_ = 0;
};

// Opens a port with the facility's defaults and closes it at once: the port
// scan's test of whether a candidate can be used.
bool probe_port(const QString& port_name);
