#pragma once

#include <future>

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
    // After wait(): orders everything the thread did before its end before the caller's next step.
    void confirm_finished();

protected:
    void run() override;

private:
    SerialLink& link_;
    std::promise<SerialPortWorker*> worker_ready_; // the worker lives on this thread's stack
    std::promise<void> finished_;
    std::future<void> finished_future_ = finished_.get_future();
};
