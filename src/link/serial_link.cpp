// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_link.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "link/link_error.h"
#include "link/stop_signal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1, not 0. The result is 0 only once the deadline has passed, and
// a past deadline is clamped to 0 rather than going negative.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SerialLink::SerialLink(const StopSignal* stop) : stop_(stop) {}

SerialLink::~SerialLink()
{
    close();
}

void SerialLink::open(const QString& port_name, int baud_rate, int read_timeout_ms)
{
    // Closing first also empties the receive buffer. If the new open then fails, the earlier
    // connection stays closed, with its settings kept for reopen.
    close();
    PortFile file;
    if (!file.open(port_name, baud_rate))
        throw LinkError(QStringLiteral("Не удалось открыть порт %1: %2").arg(port_name, file.error()));
    // Runs before the new file is installed and without the mutex held, so the observer is called
    // without the lock.
    discard_waiting_input(file.fd());
    // The settings become this connection's only once it has opened: a failed
    // open leaves the earlier connection, closed, for a later reopen.
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = std::move(file);
    failure_.clear();
    ever_opened_ = true;
    port_name_ = port_name;
    baud_rate_ = baud_rate;
    read_timeout_ms_ = read_timeout_ms;
}

void SerialLink::discard_waiting_input(int fd)
{
    // Shown to the observer before they go, so that a trace keeps every byte the line carried.
    char buffer[256];
    // Reads until a read yields nothing or fails; each byte is handed to the observer one at a
    // time. tcflush then drops whatever reached the input queue after the last read.
    for (ssize_t n = ::read(fd, buffer, sizeof buffer); n > 0; n = ::read(fd, buffer, sizeof buffer))
        for (ssize_t i = 0; i < n; ++i)
            observe(WireDirection::from_programmer, static_cast<std::uint8_t>(buffer[i]),
                    QStringLiteral("left from before this connection, discarded"));
    ::tcflush(fd, TCIFLUSH);
}

void SerialLink::reopen()
{
    QString name;
    int baud = 0;
    int timeout = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The settings are copied under the lock and the lock is released before open(). open()
        // takes the same std::mutex, which is not recursive, so holding it here would deadlock.
        if (!ever_opened_)
            throw LinkError(QStringLiteral("Соединение с портом ещё не открывалось"));
        name = port_name_;
        baud = baud_rate_;
        timeout = read_timeout_ms_;
    }
    open(name, baud, timeout);
}

void SerialLink::close()
{
    // received_ and taken_ sit outside the mutex: only the thread holding the link touches them,
    // while the mutex covers what other threads may query.
    received_.clear();
    taken_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    file_.close();
}

bool SerialLink::is_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.is_open();
}

bool SerialLink::was_ever_opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ever_opened_;
}

QString SerialLink::port_name() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_name_;
}

int SerialLink::read_timeout() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return read_timeout_ms_;
}

void SerialLink::set_observer(WireObserver observer)
{
    observer_ = std::move(observer);
}

void SerialLink::observe(WireDirection direction, std::uint8_t byte, const QString& meaning)
{
    if (observer_)
        observer_(direction, byte, meaning, Clock::now());
}

int SerialLink::open_fd(const QString& consequence)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.is_open())
        // The reason the port went away, when it vanished, says more than "closed".
        throw LinkError(failure_.isEmpty() ? QStringLiteral("Порт закрыт: ") + consequence : failure_);
    return file_.fd();
}

void SerialLink::lose(const QString& failure)
{
    // The buffer is emptied, the file is closed and the reason is recorded. From then on open_fd
    // throws that reason instead of the plain closed text. failure_ is cleared only by a later
    // successful open.
    received_.clear();
    taken_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file_.close();
        failure_ = QStringLiteral("Порт %1 недоступен: программатор отключён (%2)").arg(port_name_, failure);
    }
    throw LinkError(port_failure());
}

QString SerialLink::port_failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void SerialLink::wait_ready(int fd, short events, int timeout_ms, bool& ready)
{
    // The second entry watches the stop pipe. Without a StopSignal its descriptor is -1, which
    // poll ignores, so only the port is waited on.
    pollfd fds[2] = {{fd, events, 0}, {stop_ ? stop_->fd() : -1, POLLIN, 0}};
    ready = false;
    if (stop_ && stop_->requested())
        throw StopRequested();
    const int result = ::poll(fds, 2, timeout_ms);
    if (result < 0) {
        // An interrupted poll returns with ready false. The caller loops and recomputes the time
        // left from its own deadline.
        if (errno == EINTR)
            return;
        lose(system_text(errno));
    }
    if (fds[1].revents & POLLIN)
        throw StopRequested();
    if (fds[0].revents & POLLNVAL)
        lose(QStringLiteral("дескриптор порта недействителен"));
    // A hung-up line may still hold bytes to read; the read that finds none says so.
    ready = (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
}

std::optional<std::uint8_t> SerialLink::read(const ReadMeaning& meaning)
{
    return read_within(read_timeout(), meaning);
}

std::optional<std::uint8_t> SerialLink::read_within(int timeout_ms, const ReadMeaning& meaning)
{
    // Bytes already read are served first. The device is touched only once every buffered byte has
    // been taken.
    if (taken_ >= received_.size()) {
        received_.clear();
        taken_ = 0;
        const int fd = open_fd(QStringLiteral("чтение невозможно"));
        // With a timeout of 0 the loop still polls once (with a 0 timeout), then returns nothing
        // if no byte is there.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (received_.isEmpty()) {
            bool ready = false;
            wait_ready(fd, POLLIN, remaining_ms(deadline), ready);
            if (ready) {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    // One read can buffer up to 256 bytes. The following calls take them one by
                    // one without a system call or a wait.
                    received_.append(buffer, static_cast<int>(n));
                    break;
                }
                // End of file on a terminal is its hang-up: the device is gone.
                if (n == 0)
                    lose(QStringLiteral("линия разорвана"));
                // EAGAIN after a readiness report is ignored and the loop waits again; any other
                // error closes the link through lose().
                if (errno != EAGAIN && errno != EINTR)
                    lose(system_text(errno));
            }
            // Checked after each pass, so at least one wait happens even when the deadline has
            // already passed.
            if (remaining_ms(deadline) == 0)
                return std::nullopt;
        }
    }
    const auto byte = static_cast<std::uint8_t>(received_.at(taken_++));
    // A byte's meaning is worded only for an observer: a burn writes hundreds of bytes.
    if (observer_)
        observe(WireDirection::from_programmer, byte, meaning ? meaning(byte) : QString());
    return byte;
}

void SerialLink::write_byte(std::uint8_t byte, const QString& meaning)
{
    // The lambda ignores the index and gives every byte the same meaning; a single-byte write has
    // only one anyway.
    write_bytes(QByteArray(1, static_cast<char>(byte)), false, [&meaning](int, std::uint8_t) { return meaning; });
}

void SerialLink::write(const QByteArray& bytes, const WriteMeaning& meaning)
{
    write_bytes(bytes, false, meaning);
}

void SerialLink::write_each(const QByteArray& bytes, const WriteMeaning& meaning)
{
    write_bytes(bytes, true, meaning);
}

void SerialLink::write_bytes(const QByteArray& bytes, bool each_alone, const WriteMeaning& meaning)
{
    const int fd = open_fd(QStringLiteral("запись невозможна"));
    if (!each_alone) {
        // The whole array is one chunk sharing one write_bound_ms deadline. In each_alone mode
        // every byte gets its own deadline, so a long write_each may take up to size × 2 s in
        // total.
        write_chunk(fd, bytes.constData(), bytes.size(), 0, bytes, meaning);
        return;
    }
    for (int i = 0; i < bytes.size(); ++i)
        write_chunk(fd, bytes.constData() + i, 1, i, bytes, meaning);
}

void SerialLink::write_chunk(int fd, const char* data, int size, int first_index, const QByteArray& bytes,
                             const WriteMeaning& meaning)
{
    // Example: write_each of 3 bytes calls this three times with size 1 and first_index 0, 1 and
    // 2. Each call starts its own 2000 ms bound.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(write_bound_ms);
    int done = 0;
    while (done < size) {
        if (stop_ && stop_->requested())
            throw StopRequested();
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n > 0) {
            // The observer sees bytes only once the device accepts them. first_index + done + i
            // maps each accepted byte back to its index in the caller's array, which is the index
            // meaning receives.
            for (ssize_t i = 0; observer_ && i < n; ++i) {
                const int index = first_index + done + static_cast<int>(i);
                const auto byte = static_cast<std::uint8_t>(bytes.at(index));
                observe(WireDirection::to_programmer, byte, meaning ? meaning(index, byte) : QString());
            }
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching here means EAGAIN or a zero-byte write; both fall through to the deadline check
        // and a wait for POLLOUT.
        if (n < 0 && errno != EAGAIN)
            lose(system_text(errno));
        if (remaining_ms(deadline) == 0)
            throw LinkError(QStringLiteral("Ошибка записи в порт %1: порт не принимает данные").arg(port_name()));
        bool ready = false;
        // Whether the port became writable is not checked; the loop simply tries the write again.
        // A stop ends this wait through StopRequested.
        wait_ready(fd, POLLOUT, remaining_ms(deadline), ready);
    }
}

void SerialLink::drain()
{
    const int fd = open_fd(QStringLiteral("данные не уходят"));
    // tcdrain() would wait without a bound on a stuck line; the output queue is
    // watched instead, at about the pace one byte takes at 115200 baud.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(write_bound_ms);
    while (true) {
        int queued = 0;
        // TIOCOUTQ reports how many bytes are still queued for output. The loop ends when that
        // count reaches zero, even if a stop was requested meanwhile.
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
            lose(system_text(errno));
        if (queued <= 0)
            return;
        if (remaining_ms(deadline) == 0)
            throw LinkError(QStringLiteral("Ошибка записи в порт %1: данные не уходят").arg(port_name()));
        if (stop_ && stop_->requested())
            throw StopRequested();
        ::usleep(100);
    }
}
