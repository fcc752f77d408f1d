#pragma once

#include <QObject>
#include <QSerialPort>

class SerialLink;

// The only owner of a QSerialPort; every call on it runs on the I/O thread.
class SerialPortWorker : public QObject {
    Q_OBJECT
public:
    explicit SerialPortWorker(SerialLink& link);

    // Each returns an empty text on success, else the failure's text.
    QString open(const QString& port_name, int baud_rate);
    void close();
    QString write(const QByteArray& bytes);
    QString drain();

private:
    void take_received();
    void on_error(QSerialPort::SerialPortError error);

    SerialLink& link_;
    QSerialPort port_;
    QString opened_name_;
};
