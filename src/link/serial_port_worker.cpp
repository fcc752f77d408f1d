#include "link/serial_port_worker.h"

#include <QDeadlineTimer>

#include "link/serial_link.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

SerialPortWorker::SerialPortWorker(SerialLink& link) : link_(link)
{
    connect(&port_, &QSerialPort::readyRead, this, &SerialPortWorker::take_received);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPortWorker::on_error);
}

QString SerialPortWorker::open(const QString& port_name, int baud_rate)
{
    if (port_.isOpen())
        port_.close();
    port_.setPortName(port_name);
    opened_name_ = port_name;
    if (!port_.open(QIODevice::ReadWrite))
        return QStringLiteral("Не удалось открыть порт %1: %2").arg(port_name, port_.errorString());
    if (!port_.setBaudRate(baud_rate)) {
        const QString error = port_.errorString();
        port_.close();
        return QStringLiteral("Не удалось настроить порт %1: %2").arg(port_name, error);
    }
    // What the line held before this open belongs to an earlier conversation
    // (a late answer to a command that gave up): a fresh connection starts clean.
    port_.clear(QSerialPort::Input);
    link_.deliver_opened();
    return {};
}

void SerialPortWorker::close()
{
    if (port_.isOpen())
        port_.close();
}

QString SerialPortWorker::write(const QByteArray& bytes, WriteMode mode, int bound_ms)
{
    if (!port_.isOpen())
        return QStringLiteral("Порт закрыт: запись невозможна");
    if (mode == WriteMode::whole)
        return write_chunk(bytes.constData(), bytes.size(), bound_ms);
    for (int i = 0; i < bytes.size(); ++i) {
        const QString error = write_chunk(bytes.constData() + i, 1, bound_ms);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

#if defined(Q_OS_UNIX)
// Straight to the descriptor: QSerialPort::write() only queues the bytes for
// the event loop, and waiting for them to go out costs a thread round trip
// per byte. The descriptor is non-blocking, so a full output queue is waited
// out here, within the bound.
QString SerialPortWorker::write_chunk(const char* data, qint64 size, int bound_ms)
{
    const int fd = static_cast<int>(port_.handle());
    const QDeadlineTimer deadline(bound_ms);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n > 0) {
            if (observer_)
                observer_(WireDirection::to_programmer, QByteArray(data + done, static_cast<int>(n)),
                          std::chrono::steady_clock::now());
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return QStringLiteral("Ошибка записи в порт %1: %2")
                .arg(opened_name_, QString::fromLocal8Bit(std::strerror(errno)));
        if (deadline.hasExpired())
            return QStringLiteral("Ошибка записи в порт %1: порт не принимает данные").arg(opened_name_);
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return {};
}

QString SerialPortWorker::drain(int bound_ms)
{
    if (!port_.isOpen())
        return QStringLiteral("Порт закрыт");
    // tcdrain() would wait without a bound on a stuck line; the output queue is
    // watched instead, at about the pace one byte takes at 115200 baud.
    const int fd = static_cast<int>(port_.handle());
    const QDeadlineTimer deadline(bound_ms);
    while (true) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
            return QStringLiteral("Ошибка записи в порт %1: %2")
                .arg(opened_name_, QString::fromLocal8Bit(std::strerror(errno)));
        if (queued <= 0)
            return {};
        if (deadline.hasExpired())
            return QStringLiteral("Ошибка записи в порт %1: данные не уходят").arg(opened_name_);
        ::usleep(100);
    }
}
#else
QString SerialPortWorker::write_chunk(const char* data, qint64 size, int bound_ms)
{
    if (port_.write(data, size) != size)
        return QStringLiteral("Ошибка записи в порт %1: %2").arg(opened_name_, port_.errorString());
    if (observer_)
        observer_(WireDirection::to_programmer, QByteArray(data, static_cast<int>(size)),
                  std::chrono::steady_clock::now());
    port_.flush();
    Q_UNUSED(bound_ms);
    return {};
}

QString SerialPortWorker::drain(int bound_ms)
{
    if (!port_.isOpen())
        return QStringLiteral("Порт закрыт");
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(bound_ms))
            return QStringLiteral("Ошибка записи в порт: %1").arg(port_.errorString());
    }
    return {};
}
#endif

void SerialPortWorker::take_received()
{
    const QByteArray bytes = port_.readAll();
    if (bytes.isEmpty())
        return;
    if (observer_)
        observer_(WireDirection::from_programmer, bytes, std::chrono::steady_clock::now());
    link_.deliver_received(bytes);
}

void SerialPortWorker::on_error(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    if (!port_.isOpen())
        return; // a failed open reports through open()
    // A vanished or failing port would otherwise keep signalling; close it so
    // that every later use fails plainly.
    const QString text = port_.errorString();
    port_.clearError();
    port_.close();
    link_.deliver_failure(QStringLiteral("Порт %1 недоступен: %2").arg(opened_name_, text));
}
