#include "link/serial_port_worker.h"

#include "link/serial_link.h"

namespace {
constexpr int write_bound_ms = 2000;
}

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
    link_.deliver_opened();
    return {};
}

void SerialPortWorker::close()
{
    if (port_.isOpen())
        port_.close();
}

QString SerialPortWorker::write(const QByteArray& bytes)
{
    if (!port_.isOpen())
        return QStringLiteral("Порт закрыт: запись невозможна");
    if (port_.write(bytes) != bytes.size())
        return QStringLiteral("Ошибка записи в порт: %1").arg(port_.errorString());
    return drain();
}

QString SerialPortWorker::drain()
{
    if (!port_.isOpen())
        return QStringLiteral("Порт закрыт");
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(write_bound_ms))
            return QStringLiteral("Ошибка записи в порт: %1").arg(port_.errorString());
    }
    return {};
}

void SerialPortWorker::take_received()
{
    const QByteArray bytes = port_.readAll();
    if (!bytes.isEmpty())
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
