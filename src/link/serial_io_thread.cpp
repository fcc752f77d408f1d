/*
 * Runs a SerialPortWorker on a thread of its own. start_worker blocks on a promise until run() has
 * built the worker on that thread's stack. The worker lives through the event loop and is closed
 * after it. finished_ then lets confirm_finished know that run has ended.
 */
#include "link/serial_io_thread.h"

#include "link/serial_port_worker.h"

SerialIoThread::SerialIoThread(SerialLink& link) : link_(link) {}

SerialPortWorker* SerialIoThread::start_worker()
{
    std::future<SerialPortWorker*> ready = worker_ready_.get_future();
    start();
    return ready.get();
}

void SerialIoThread::confirm_finished()
{
    finished_future_.wait();
}

void SerialIoThread::run()
{
    {
        SerialPortWorker worker(link_);
        worker_ready_.set_value(&worker);
        exec();
        worker.close();
    }
    finished_.set_value();
}
