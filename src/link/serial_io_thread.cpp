#include "link/serial_io_thread.h"

#include "link/serial_port_worker.h"

SerialIoThread::SerialIoThread(SerialLink& link) : link_(link) {}

SerialPortWorker* SerialIoThread::start_worker()
{
    start();
    ready_.acquire();
    return worker_;
}

void SerialIoThread::run()
{
    SerialPortWorker worker(link_);
    worker_ = &worker;
    ready_.release();
    exec();
    worker.close();
}
