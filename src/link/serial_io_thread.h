#pragma once

#include <QSemaphore>
#include <QThread>

class SerialLink;
class SerialPortWorker;

// Hosts a SerialPortWorker for its whole life: the worker is created and
// destroyed on this thread, so its QSerialPort and socket notifiers never
// cross threads.
class SerialIoThread : public QThread {
public:
    explicit SerialIoThread(SerialLink& link);
    // Starts the thread and returns once the worker exists.
    SerialPortWorker* start_worker();

protected:
    void run() override;

private:
    SerialLink& link_;
    SerialPortWorker* worker_ = nullptr;  // lives on this thread's stack
    QSemaphore ready_;
};
