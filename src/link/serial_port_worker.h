#pragma once

#include <QObject>
#include <QSerialPort>

#include "link/wire_observer.h"

class SerialLink;

// The only owner of a QSerialPort; every call on it runs on the I/O thread.
class SerialPortWorker : public QObject {
    Q_OBJECT
public:
    enum class WriteMode { whole, byte_by_byte };

    explicit SerialPortWorker(SerialLink& link);
    void set_observer(WireObserver observer) { observer_ = std::move(observer); }

    // Each returns an empty text on success, else the failure's text.
    QString open(const QString& port_name, int baud_rate);
    void close();
    // Returns once the bytes are accepted by the serial facility, without
    // waiting for them to be transmitted; byte by byte, each byte is a write of its own.
    QString write(const QByteArray& bytes, WriteMode mode, int bound_ms);
    // Returns once every byte written so far has been transmitted, or the bound passed.
    QString drain(int bound_ms);

private:
    QString write_chunk(const char* data, qint64 size, int bound_ms);
    void take_received();
    void on_error(QSerialPort::SerialPortError error);

    SerialLink& link_;
    WireObserver observer_;
    QSerialPort port_;
    QString opened_name_;
};
