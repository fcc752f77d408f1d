#include "virtual_programmer.h"

#include "firmware_protocol.h"
#include "host_close_watch.h"
#include "misbehaviour.h"
#include "port_link.h"
#include "pty_port.h"
#include "stk500_bootloader.h"
#include "wakeup.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on one poll(); every event of interest wakes the loop anyway,
// so this only limits how long a missed wake-up could go unnoticed.
constexpr std::chrono::milliseconds longest_wait{100};
// After a hang-up on the master the loop stops watching it for this long, so
// that a persistent hang-up cannot turn the loop into a spin.
constexpr std::chrono::milliseconds hang_up_pause{20};

} // namespace

struct VirtualProgrammer::Impl {
    enum class Mode { firmware, bootloader };

    Impl() : host_close(port.path()) {}

    void serve();
    int poll_timeout_ms(Clock::time_point now) const;
    void on_host_bytes(const std::uint8_t* bytes, std::size_t count);
    void take(std::uint8_t byte, Clock::time_point now);
    void return_to_firmware();
    void flush_outbox();
    void stop_serving();
    void release_port();

    // Owned by the serving thread once it runs; closed only after it has been joined.
    PtyPort port;
    HostCloseWatch host_close;
    Wakeup wakeup;
    std::thread server;

    // Everything below is shared, under `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable received_changed;
    DeviceSettings settings;
    Misbehaviour misbehaviour;
    FirmwareProtocol firmware;
    Stk500Bootloader bootloader;
    Mode mode = Mode::firmware;
    std::vector<ReceivedByte> received;
    std::vector<std::uint8_t> outbox;
    // A slow programmer: what the host's bytes provoke goes out only after this delay.
    std::chrono::milliseconds reply_delay{0};
    Clock::time_point outbox_due{};
    std::vector<std::string> links;
    bool stopping = false;
    bool vanished = false;
};

void VirtualProgrammer::Impl::serve()
{
    std::uint8_t buffer[4096];
    bool master_paused = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const auto now = Clock::now();
        if (mode == Mode::firmware)
            firmware.on_time(now, misbehaviour, outbox);
        flush_outbox();

        pollfd fds[3] = {
            {master_paused ? -1 : port.master_fd(), short(POLLIN | (outbox.empty() || now < outbox_due ? 0 : POLLOUT)),
             0},
            {wakeup.fd(), POLLIN, 0},
            {host_close.fd(), POLLIN, 0},
        };
        const int timeout = master_paused ? int(hang_up_pause.count()) : poll_timeout_ms(now);
        lock.unlock();
        const int ready = poll(fds, 3, timeout);
        lock.lock();
        master_paused = false;
        if (ready <= 0)
            continue;

        if (fds[1].revents & POLLIN)
            wakeup.clear();
        // Before the master's bytes: a close that happened before the host's
        // next bytes must be seen before them.
        if ((fds[2].revents & POLLIN) && host_close.take_closed() && mode == Mode::bootloader &&
            bootloader.served_a_frame())
            return_to_firmware();
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(port.master_fd(), buffer, sizeof buffer);
            if (n > 0)
                on_host_bytes(buffer, std::size_t(n));
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            master_paused = true;
        }
    }
}

int VirtualProgrammer::Impl::poll_timeout_ms(Clock::time_point now) const
{
    auto wait = longest_wait;
    if (const auto deadline = firmware.next_deadline()) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        wait = std::clamp(until, std::chrono::milliseconds(0), longest_wait);
    }
    if (!outbox.empty() && outbox_due > now) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(outbox_due - now);
        wait = std::min(wait, until);
    }
    return int(wait.count());
}

void VirtualProgrammer::Impl::on_host_bytes(const std::uint8_t* bytes, std::size_t count)
{
    const std::size_t queued_before = outbox.size();
    for (std::size_t i = 0; i < count; ++i)
        take(bytes[i], Clock::now());
    if (reply_delay.count() > 0 && outbox.size() > queued_before)
        outbox_due = Clock::now() + reply_delay;
    received_changed.notify_all();
    flush_outbox();
}

void VirtualProgrammer::Impl::take(std::uint8_t byte, Clock::time_point now)
{
    received.push_back({byte, now});
    if (mode == Mode::bootloader) {
        std::vector<std::uint8_t> answer;
        const auto outcome = bootloader.on_byte(byte, now, answer);
        misbehaviour.emit(answer, outbox);
        if (outcome == Stk500Bootloader::Outcome::leave)
            return_to_firmware();
        return;
    }
    if (firmware.on_byte(byte, now, settings, misbehaviour, outbox) == FirmwareProtocol::Outcome::enter_bootloader) {
        mode = Mode::bootloader;
        bootloader.start();
    }
}

void VirtualProgrammer::Impl::return_to_firmware()
{
    mode = Mode::firmware;
    firmware.restart();
}

void VirtualProgrammer::Impl::flush_outbox()
{
    if (Clock::now() < outbox_due)
        return;
    while (!outbox.empty()) {
        const ssize_t n = ::write(port.master_fd(), outbox.data(), outbox.size());
        if (n > 0) {
            outbox.erase(outbox.begin(), outbox.begin() + n);
            continue;
        }
        // A full input queue on the host's side drains later and poll() says when;
        // any other failure would only repeat, and a line that is gone loses its bytes.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            outbox.clear();
        return;
    }
}

void VirtualProgrammer::Impl::stop_serving()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wakeup.signal();
    if (server.joinable())
        server.join();
}

void VirtualProgrammer::Impl::release_port()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& link : links)
        remove_port_link(link, port.path());
    links.clear();
    host_close.close();
    port.close();
    outbox.clear();
}

VirtualProgrammer::VirtualProgrammer() : impl_(std::make_unique<Impl>())
{
    impl_->server = std::thread([impl = impl_.get()] { impl->serve(); });
}

VirtualProgrammer::~VirtualProgrammer()
{
    impl_->stop_serving();
    impl_->release_port();
}

std::string VirtualProgrammer::port_path() const
{
    return impl_->port.path();
}

bool VirtualProgrammer::link_as(const std::string& link_path)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->vanished || !make_port_link(link_path, impl_->port.path()))
        return false;
    impl_->links.push_back(link_path);
    return true;
}

void VirtualProgrammer::set_chip(ChipKind kind)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.chip = kind;
}

void VirtualProgrammer::set_version_report(std::vector<std::uint8_t> report, std::vector<std::uint8_t> prefix)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.report = std::move(report);
    impl_->settings.report_prefix = std::move(prefix);
}

void VirtualProgrammer::set_reply_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->reply_delay = delay;
}

void VirtualProgrammer::set_burn_ticks(int count, std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.tick_count = count;
    impl_->settings.tick_interval = interval;
}

void VirtualProgrammer::set_silent(bool silent)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->misbehaviour.silent = silent;
}

void VirtualProgrammer::withhold_reply_to(std::uint8_t command)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->misbehaviour.withheld.insert(command);
}

void VirtualProgrammer::send_before_reply(std::uint8_t command, std::vector<std::uint8_t> noise)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (noise.empty())
        impl_->misbehaviour.noise.erase(command);
    else
        impl_->misbehaviour.noise[command] = std::move(noise);
}

void VirtualProgrammer::inject(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->vanished)
            return;
        impl_->outbox.insert(impl_->outbox.end(), bytes.begin(), bytes.end());
    }
    impl_->wakeup.signal();
}

void VirtualProgrammer::vanish()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->vanished)
            return;
        impl_->vanished = true;
    }
    impl_->stop_serving();
    impl_->release_port();
}

std::vector<ReceivedByte> VirtualProgrammer::received() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received;
}

std::vector<std::uint8_t> VirtualProgrammer::received_bytes() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(impl_->received.size());
    for (const auto& r : impl_->received)
        bytes.push_back(r.value);
    return bytes;
}

void VirtualProgrammer::clear_received()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->received.clear();
}

bool VirtualProgrammer::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->received_changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

std::vector<std::uint8_t> VirtualProgrammer::last_ram_vector() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmware.last_ram_vector();
}

std::vector<std::uint8_t> VirtualProgrammer::last_burnt_vector() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmware.last_burnt_vector();
}

std::vector<std::uint8_t> VirtualProgrammer::last_burnt_keys() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmware.last_burnt_keys();
}

std::uint8_t VirtualProgrammer::prin_level() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmware.prin_level();
}

bool VirtualProgrammer::burning() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmware.burning();
}

std::vector<std::uint8_t> VirtualProgrammer::flash() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->bootloader.flash();
}

void VirtualProgrammer::corrupt_flash_writes(bool corrupt)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->bootloader.set_corrupt_writes(corrupt);
}

} // namespace sim
