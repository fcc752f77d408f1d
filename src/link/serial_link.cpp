#include "link/serial_link.h"

#include <QSerialPort>

#include "link/link_error.h"
#include "link/serial_io_thread.h"
#include "link/serial_port_worker.h"
#include "link/tsan_hand_off.h"

SerialLink::SerialLink() : io_thread_(std::make_unique<SerialIoThread>(*this))
{
    worker_ = io_thread_->start_worker();
}

SerialLink::~SerialLink()
{
    interrupt();
    io_thread_->quit();
    io_thread_->wait();
    io_thread_->confirm_finished();
}

QString SerialLink::closed_port_text(const QString& consequence) const
{
    // The reason the port went away, when it vanished, says more than "closed".
    return failure_.isEmpty() ? QStringLiteral("Порт закрыт: ") + consequence : failure_;
}

void SerialLink::run_on_io_thread(const std::function<void(SerialPortWorker&)>& call)
{
    std::lock_guard<std::mutex> one_call(one_call_at_a_time_);
    {
        std::lock_guard<std::mutex> lock(call_mutex_);
        pending_call_ = &call;
        call_finished_ = false;
    }
    QMetaObject::invokeMethod(
        worker_,
        [this, hand_off = TsanHandOff()] {
            hand_off.received();
            run_pending_call();
            hand_off.done();
        },
        Qt::QueuedConnection);
    // No bound of its own: every worker operation is bounded, and the I/O
    // thread runs nothing else.
    std::unique_lock<std::mutex> lock(call_mutex_);
    call_done_.wait(lock, [this] { return call_finished_; });
}

void SerialLink::run_pending_call()
{
    const std::function<void(SerialPortWorker&)>* call = nullptr;
    {
        std::lock_guard<std::mutex> lock(call_mutex_);
        call = pending_call_;
    }
    (*call)(*worker_);
    std::lock_guard<std::mutex> lock(call_mutex_);
    pending_call_ = nullptr;
    call_finished_ = true;
    call_done_.notify_all();
}

void SerialLink::open(const QString& port_name, int baud_rate, int read_timeout_ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        buffer_.clear();
        failure_.clear();
        open_ = false;
    }
    QString error;
    run_on_io_thread([&](SerialPortWorker& worker) { error = worker.open(port_name, baud_rate); });
    if (!error.isEmpty())
        throw LinkError(error);
    // The settings become this connection's only once it has opened: a failed
    // open leaves the earlier connection, closed, for a later reopen.
    std::lock_guard<std::mutex> lock(mutex_);
    ever_opened_ = true;
    port_name_ = port_name;
    baud_rate_ = baud_rate;
    read_timeout_ms_ = read_timeout_ms;
}

void SerialLink::reopen()
{
    QString name;
    int baud = 0;
    int timeout = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    run_on_io_thread([](SerialPortWorker& worker) { worker.close(); });
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    buffer_.clear();
}

bool SerialLink::is_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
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

void SerialLink::write(const QByteArray& bytes)
{
    write_bytes(bytes, false);
}

void SerialLink::write_each(const QByteArray& bytes)
{
    write_bytes(bytes, true);
}

void SerialLink::write_bytes(const QByteArray& bytes, bool byte_by_byte)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_)
            throw LinkError(closed_port_text(QStringLiteral("запись невозможна")));
    }
    QString error;
    const auto mode = byte_by_byte ? SerialPortWorker::WriteMode::byte_by_byte : SerialPortWorker::WriteMode::whole;
    run_on_io_thread([&](SerialPortWorker& worker) { error = worker.write(bytes, mode, write_bound_ms); });
    if (!error.isEmpty())
        throw LinkError(error);
}

void SerialLink::set_observer(WireObserver observer)
{
    run_on_io_thread([&](SerialPortWorker& worker) { worker.set_observer(std::move(observer)); });
}

std::optional<std::uint8_t> SerialLink::read()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_ && buffer_.empty())
        throw LinkError(closed_port_text(QStringLiteral("чтение невозможно")));
    received_.wait_for(lock, std::chrono::milliseconds(read_timeout_ms_),
                       [this] { return !buffer_.empty() || !open_ || interrupted_; });
    if (!buffer_.empty()) {
        const std::uint8_t byte = buffer_.front();
        buffer_.pop_front();
        return byte;
    }
    if (!open_)
        throw LinkError(closed_port_text(QStringLiteral("чтение невозможно")));
    return std::nullopt;
}

void SerialLink::drain()
{
    QString error;
    run_on_io_thread([&](SerialPortWorker& worker) { error = worker.drain(write_bound_ms); });
    if (!error.isEmpty())
        throw LinkError(error);
}

void SerialLink::interrupt()
{
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    received_.notify_all();
}

void SerialLink::deliver_received(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (char byte : bytes)
        buffer_.push_back(static_cast<std::uint8_t>(byte));
    received_.notify_all();
}

void SerialLink::deliver_failure(const QString& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    failure_ = error;
    received_.notify_all();
}

void SerialLink::deliver_opened()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    failure_.clear();
}

bool probe_port(const QString& port_name)
{
    QSerialPort port(port_name);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.close();
    return true;
}
