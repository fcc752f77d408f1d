// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on one poll(); every event of interest wakes the loop anyway,
// so this only limits how long a missed wake-up could go unnoticed.
constexpr std::chrono::milliseconds longest_wait{100};
// After a hang-up on the master the loop stops watching it for this long, so
// that a persistent hang-up cannot turn the loop into a spin.
constexpr std::chrono::milliseconds hang_up_pause{20};
// The serving loop answers an unplug request within one wake-up; this bound
// only matters if an observer never returns.
constexpr std::chrono::seconds unplug_bound{5};

// The bootloader's frames are named as a whole, not byte by byte.
ByteMeaning stk500_meaning()
{
    return {ByteKind::stk500, "STK500"};
}

} // namespace

struct VirtualProgrammer::Impl {
    enum class Mode { firmware, bootloader };

    // PtyPort throws std::runtime_error on failure and nothing here catches it, so the whole
    // VirtualProgrammer fails to construct. The close watch is made after the port because it
    // needs the slave's path.
    Impl() : port(std::make_unique<PtyPort>()), path(port->path())
    {
        host_close = std::make_unique<HostCloseWatch>(path);
    }

    void serve();
    int poll_timeout_ms(Clock::time_point now) const;
    void on_host_bytes(const std::uint8_t* bytes, std::size_t count);
    void take(std::uint8_t byte, Clock::time_point now);
    void delay_answer(std::uint8_t byte, bool firmware_byte, Clock::time_point now);
    void return_to_firmware();
    void flush_outbox();
    void deliver_events(std::unique_lock<std::mutex>& lock);
    void pull_out();
    void stop_serving();
    // unplug() uses this to tell a call made from the observer, which runs on the serving thread,
    // from a call made on any other thread.
    bool on_serving_thread() const { return std::this_thread::get_id() == server.get_id(); }

    Wakeup wakeup;
    std::thread server;

    // Everything below is shared, under `mutex`.
    mutable std::mutex mutex;
    // Notified once per batch of host bytes; wait_for_received sleeps on it.
    mutable std::condition_variable received_changed;
    // Notified by pull_out; unplug() waits on it for the loop to carry out its request.
    std::condition_variable port_changed;
    // Null while unplugged. Only the serving thread (or the destructor, once it
    // has been joined) closes a terminal, so that none is closed while it is polled.
    std::unique_ptr<PtyPort> port;
    // Null exactly when port is null: pull_out resets both, and plug() sets both together.
    std::unique_ptr<HostCloseWatch> host_close;
    // The current terminal's path, or after an unplug the last one's: pull_out leaves it in place,
    // so port_path still answers.
    std::string path;
    // Set by unplug() from another thread; the loop acts on it at the top of its next pass.
    bool unplug_requested = false;
    // The number of host bytes left before an automatic unplug; empty when none is armed.
    std::optional<std::size_t> unplug_countdown;
    // Whether the byte that ends the countdown still has its answer sent before the port goes.
    bool answer_before_unplug = false;
    DeviceSettings settings;
    Misbehaviour misbehaviour;
    FirmwareProtocol firmware;
    Stk500Bootloader bootloader;
    Mode mode = Mode::firmware;
    std::vector<ReceivedByte> received;
    Outbox outbox;
    // A slow programmer: what the host's bytes provoke goes out only after this delay.
    std::chrono::milliseconds reply_delay{0};
    // Per-command delays that replace reply_delay for firmware bytes; only positive delays are
    // stored.
    std::map<std::uint8_t, std::chrono::milliseconds> late_commands;
    // Nothing in the outbox is written before this time, and it holds back the whole queue, not
    // only the bytes that set it.
    Clock::time_point outbox_due{};
    // Kept while unplugged, so that plug() makes them again.
    std::vector<std::string> links;
    // Set once, by stop_serving, to end the loop.
    bool stopping = false;
    // Collected under `mutex`, handed to the observer with it released.
    bool observing = false;
    // Byte events are appended only while observing is set, and serve hands them to the observer
    // in batches.
    std::vector<WireEvent> events;

    // Held while the observer runs, so that replacing it waits for the call in progress.
    std::mutex observer_mutex;
    // Called only with observer_mutex held and mutex released.
    WireObserver observer;
};

void VirtualProgrammer::Impl::serve()
{
    std::uint8_t buffer[4096];
    // Set after a hang-up and cleared after the single poll during which the master is left out.
    bool master_paused = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // Handled first, so that no byte is read from or written to a terminal that has been asked
        // to go.
        if (unplug_requested) {
            pull_out();
            unplug_requested = false;
        }
        if (mode == Mode::firmware)
            firmware.on_time(Clock::now(), misbehaviour, outbox);
        flush_outbox();
        if (!events.empty()) {
            // Events are handed over before sleeping, so the observer sees each byte without
            // waiting for the next wake-up.
            deliver_events(lock);
            // The observer may have changed anything; look again before sleeping.
            continue;
        }

        const auto now = Clock::now();
        const bool writable = !outbox.empty() && now >= outbox_due;
        // A descriptor of -1 makes poll ignore its entry, which leaves out an absent or paused
        // terminal and an absent close watch. POLLOUT is asked for only when something is due, or
        // a writable master would wake the loop at once on every pass.
        pollfd fds[3] = {
            {port && !master_paused ? port->master_fd() : -1, short(POLLIN | (writable ? POLLOUT : 0)), 0},
            {wakeup.fd(), POLLIN, 0},
            {host_close ? host_close->fd() : -1, POLLIN, 0},
        };
        const int timeout = master_paused ? int(hang_up_pause.count()) : poll_timeout_ms(now);
        // The mutex is released during poll so that the public methods can run while the loop
        // sleeps.
        lock.unlock();
        const int ready = poll(fds, 3, timeout);
        lock.lock();
        master_paused = false;
        // A timeout or an interrupted poll just goes round again, which also runs the timed
        // firmware work.
        if (ready <= 0)
            continue;

        // Cleared so that a signal, once seen, does not keep waking the loop.
        if (fds[1].revents & POLLIN)
            wakeup.clear();
        // The terminal polled is still `port`: only this thread replaces a
        // terminal that exists. Before the master's bytes: a close that happened
        // before the host's next bytes must be seen before them.
        if ((fds[2].revents & POLLIN) && host_close->take_closed() && mode == Mode::bootloader &&
            bootloader.served_a_frame())
            return_to_firmware();
        // The master is nonblocking, so the read returns at once, and a result of zero or less is
        // ignored.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(port->master_fd(), buffer, sizeof buffer);
            if (n > 0)
                on_host_bytes(buffer, std::size_t(n));
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // After a hang-up or an error, the master is left out of the next poll for
            // hang_up_pause.
            master_paused = true;
        }
    }
}

int VirtualProgrammer::Impl::poll_timeout_ms(Clock::time_point now) const
{
    // The wait is at most longest_wait. A firmware deadline 37.2 ms ahead rounds up to 38 ms, and
    // a deadline already past gives 0, so the loop runs it at once.
    auto wait = longest_wait;
    if (const auto deadline = firmware.next_deadline()) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        wait = std::clamp(until, std::chrono::milliseconds(0), longest_wait);
    }
    // An outbox due 12.4 ms from now shortens the wait to 13 ms; one already due is left to
    // POLLOUT.
    if (!outbox.empty() && outbox_due > now) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(outbox_due - now);
        wait = std::min(wait, until);
    }
    return int(wait.count());
}

void VirtualProgrammer::Impl::on_host_bytes(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        const auto now = Clock::now();
        // The outbox size before this byte shows whether the byte provoked an answer and, on
        // unplug, where that answer begins.
        const std::size_t queued_before = outbox.size();
        // Taken before take(), which may switch the mode: the byte is named and delayed according
        // to the mode it arrived in.
        const bool firmware_byte = mode == Mode::firmware;
        if (observing)
            events.push_back({now, WireDirection::host_to_sim, byte,
                              firmware_byte ? firmware.meaning_of_incoming(byte) : stk500_meaning()});
        // take() may switch between firmware and bootloader, so the next byte of the same read is
        // handled in the new mode.
        take(byte, now);
        if (outbox.size() > queued_before)
            delay_answer(byte, firmware_byte, now);
        // The countdown counts host bytes. At zero the port goes, and the rest of this read is
        // neither taken nor recorded: with unplug_after(3) and a read of 5 bytes, bytes 4 and 5
        // are dropped.
        if (unplug_countdown && --*unplug_countdown == 0) {
            unplug_countdown.reset();
            // What the earlier bytes provoked may still go out; the last byte's answer only when asked for.
            if (!answer_before_unplug)
                outbox.resize(queued_before);
            // This flush must come before pull_out, because pull_out clears the outbox.
            flush_outbox();
            pull_out();
            break;
        }
    }
    // Waiters are woken once per read, not once per byte.
    received_changed.notify_all();
    flush_outbox();
}

void VirtualProgrammer::Impl::take(std::uint8_t byte, Clock::time_point now)
{
    received.push_back({byte, now});
    if (mode == Mode::bootloader) {
        // The bootloader answers in plain bytes, which are named here and then passed through
        // emit. Silence therefore applies to them, while noise and withheld replies do not.
        std::vector<std::uint8_t> answer;
        const auto outcome = bootloader.on_byte(byte, now, answer);
        std::vector<OutByte> named;
        named.reserve(answer.size());
        for (std::uint8_t b : answer)
            named.push_back({b, stk500_meaning()});
        misbehaviour.emit(named, outbox);
        if (outcome == Stk500Bootloader::Outcome::leave)
            return_to_firmware();
        return;
    }
    // In firmware mode the protocol queues its own replies through misbehaviour. A switch to the
    // bootloader starts it with an empty frame.
    if (firmware.on_byte(byte, now, settings, misbehaviour, outbox) == FirmwareProtocol::Outcome::enter_bootloader) {
        mode = Mode::bootloader;
        bootloader.start();
    }
}

void VirtualProgrammer::Impl::delay_answer(std::uint8_t byte, bool firmware_byte, Clock::time_point now)
{
    // The general delay applies to anything a byte provokes, bootloader answers included.
    auto delay = reply_delay;
    // Command codes mean nothing to the bootloader.
    if (firmware_byte)
        if (const auto it = late_commands.find(byte); it != late_commands.end())
            delay = it->second;
    // Delays of zero or less leave the due time alone, and max keeps a later due time already set.
    // A byte with 200 ms at t, followed by one with 50 ms at t+10, leaves the outbox due at t+200.
    if (delay.count() > 0)
        outbox_due = std::max(outbox_due, now + delay);
}

void VirtualProgrammer::Impl::return_to_firmware()
{
    // Reached when the bootloader leaves on request, when the host closes the port after a served
    // frame, and from pull_out.
    mode = Mode::firmware;
    firmware.restart();
}

void VirtualProgrammer::Impl::flush_outbox()
{
    // With no terminal there is nowhere to write, so queued bytes are dropped instead of waiting
    // for the next plug.
    if (!port) {
        outbox.clear();
        return;
    }
    // Before the due time nothing is written; the whole queue waits.
    if (Clock::now() < outbox_due)
        return;
    std::uint8_t chunk[4096];
    while (!outbox.empty()) {
        // At most 4096 bytes go per write. A partial write removes only the n bytes written, and
        // the loop then tries the rest.
        const std::size_t size = std::min(outbox.size(), sizeof chunk);
        for (std::size_t i = 0; i < size; ++i)
            chunk[i] = outbox[i].value;
        const ssize_t n = ::write(port->master_fd(), chunk, size);
        if (n > 0) {
            const auto written_at = Clock::now();
            const auto end = outbox.begin() + n;
            // Each written byte is reported with its write time, and its meaning is moved out
            // because the entry is erased next.
            if (observing)
                for (auto it = outbox.begin(); it != end; ++it)
                    events.push_back({written_at, WireDirection::sim_to_host, it->value, std::move(it->meaning)});
            outbox.erase(outbox.begin(), end);
            continue;
        }
        // A full input queue on the host's side drains later and poll() says when;
        // any other failure would only repeat, and a line that is gone loses its bytes.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            outbox.clear();
        // A result of zero, or EAGAIN or EINTR, keeps the bytes for the next POLLOUT.
        return;
    }
}

void VirtualProgrammer::Impl::deliver_events(std::unique_lock<std::mutex>& lock)
{
    // The events are swapped out so new ones can collect while the observer runs unlocked. The
    // observer may call back into VirtualProgrammer, whose methods take mutex.
    std::vector<WireEvent> batch;
    batch.swap(events);
    lock.unlock();
    {
        // observer_mutex is never taken while mutex is held, here or in set_wire_observer, so the
        // two locks cannot deadlock.
        std::lock_guard<std::mutex> calling(observer_mutex);
        if (observer)
            for (const auto& event : batch)
                observer(event);
    }
    lock.lock();
}

void VirtualProgrammer::Impl::pull_out()
{
    // Does nothing a second time, so a repeated unplug or the destructor after an unplug is
    // harmless.
    if (!port)
        return;
    // Each link is removed only while it still points at this terminal; the list itself is kept
    // for plug().
    for (const auto& link : links)
        remove_port_link(link, path);
    // Both are released here, at a point where the loop is not polling them.
    host_close.reset();
    port.reset();
    outbox.clear();
    outbox_due = {};
    // Without power the programmer forgets the exchange it was in.
    return_to_firmware();
    // Wakes any unplug() callers waiting for the port to go.
    port_changed.notify_all();
}

void VirtualProgrammer::Impl::stop_serving()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, which the loop holds when it checks; the wakeup then breaks an
        // ongoing poll.
        stopping = true;
    }
    wakeup.signal();
    if (server.joinable())
        server.join();
}

VirtualProgrammer::VirtualProgrammer() : impl_(std::make_unique<Impl>())
{
    // The thread gets the raw Impl pointer, which stays valid because the destructor joins the
    // thread before impl_ is destroyed.
    impl_->server = std::thread([impl = impl_.get()] { impl->serve(); });
}

VirtualProgrammer::~VirtualProgrammer()
{
    // The loop is stopped before the port is closed, so no terminal is closed while it is being
    // polled.
    impl_->stop_serving();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->pull_out();
    // Cleared only after pull_out has removed the links from the file system.
    impl_->links.clear();
}

std::string VirtualProgrammer::port_path() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->path;
}

bool VirtualProgrammer::link_as(const std::string& link_path)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Fails while unplugged or when make_port_link refuses; only links that were made are
    // remembered and made again on each plug.
    if (!impl_->port || !make_port_link(link_path, impl_->path))
        return false;
    impl_->links.push_back(link_path);
    return true;
}

void VirtualProgrammer::unplug()
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // On the serving thread, waiting for the loop would mean waiting on this very thread, so the
    // port is pulled out directly.
    if (impl_->on_serving_thread()) {
        // From the wire observer: the loop is not polling now.
        impl_->pull_out();
        return;
    }
    // Already unplugged, so there is nothing to wait for.
    if (!impl_->port)
        return;
    impl_->unplug_requested = true;
    impl_->wakeup.signal();
    // Waits for the loop for at most unplug_bound, then returns even if the port is still there.
    impl_->port_changed.wait_for(lock, unplug_bound, [this] { return !impl_->port || impl_->stopping; });
}

bool VirtualProgrammer::plug()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Already plugged counts as success.
        if (impl_->port)
            return true;
    }
    // Made outside the lock: the serving loop need not wait for it.
    std::unique_ptr<PtyPort> fresh;
    try {
        fresh = std::make_unique<PtyPort>();
    } catch (const std::runtime_error&) {
        return false;
    }
    auto watch = std::make_unique<HostCloseWatch>(fresh->path());
    bool every_link = true;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Another plug() may have won while the lock was free; fresh and watch are then destroyed
        // unused.
        if (impl_->port)
            return true;
        impl_->port = std::move(fresh);
        impl_->host_close = std::move(watch);
        impl_->path = impl_->port->path();
        // make_port_link is called first so that every link is tried even after one has failed;
        // the result is false if any failed.
        for (const auto& link : impl_->links)
            every_link = make_port_link(link, impl_->path) && every_link;
    }
    // Wakes the loop so that it starts polling the new terminal.
    impl_->wakeup.signal();
    return every_link;
}

bool VirtualProgrammer::plugged() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->port != nullptr;
}

void VirtualProgrammer::unplug_after(std::size_t count)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answer_before_unplug = false;
    // Zero disarms the countdown. Any other count is the number of host bytes still to be taken,
    // starting with the next one.
    if (count == 0)
        impl_->unplug_countdown.reset();
    else
        impl_->unplug_countdown = count;
}

void VirtualProgrammer::unplug_after_answering(std::size_t count)
{
    // unplug_after clears answer_before_unplug, so the flag is set again after it.
    unplug_after(count);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answer_before_unplug = true;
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

bool VirtualProgrammer::set_serial_number(std::uint8_t number)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<std::uint8_t>& report = impl_->settings.report;
    // A report shorter than serial_position has no serial byte and is left unchanged.
    if (report.size() < serial_position)
        return false;
    report[serial_position - 1] = number;
    return true;
}

void VirtualProgrammer::set_reply_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->reply_delay = delay;
}

void VirtualProgrammer::set_reply_delay_for(std::uint8_t command, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A delay of zero or less removes the override, so the general reply delay applies to that
    // command again.
    if (delay.count() > 0)
        impl_->late_commands[command] = delay;
    else
        impl_->late_commands.erase(command);
}

void VirtualProgrammer::set_burn_ticks(int count, std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.tick_count = count;
    impl_->settings.tick_interval = interval;
}

void VirtualProgrammer::set_answers_while_burning(bool answers)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.answers_while_burning = answers;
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
    // An empty list removes the entry instead of storing nothing.
    if (noise.empty())
        impl_->misbehaviour.noise.erase(command);
    else
        impl_->misbehaviour.noise[command] = std::move(noise);
}

void VirtualProgrammer::inject(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Bytes injected while unplugged are dropped.
        if (!impl_->port)
            return;
        // Injected bytes go straight into the outbox, past the misbehaviour gate, so silence does
        // not hold them back; a pending outbox delay still does.
        for (std::uint8_t byte : bytes)
            impl_->outbox.push_back({byte, {ByteKind::injected, "injected"}});
    }
    impl_->wakeup.signal();
}

void VirtualProgrammer::vanish()
{
    unplug();
}

void VirtualProgrammer::set_wire_observer(WireObserver observer)
{
    const bool observing = bool(observer);
    // previous is destroyed at the end of this function, after both locks are released, so the old
    // observer's destructor runs unlocked.
    WireObserver previous;
    {
        std::lock_guard<std::mutex> calling(impl_->observer_mutex);
        // Swapped under observer_mutex, so the swap waits for any batch being delivered.
        previous = std::exchange(impl_->observer, std::move(observer));
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observing = observing;
    // Turning observation off also drops events collected but not yet delivered.
    if (!observing)
        impl_->events.clear();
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
    // Counts given to wait_for_received afterwards are relative to this point.
    impl_->received.clear();
}

bool VirtualProgrammer::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // True once count bytes have arrived within the timeout; a count already reached returns at
    // once.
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
    // A copy of the whole flash image, taken under the lock.
    return impl_->bootloader.flash();
}

void VirtualProgrammer::corrupt_flash_writes(bool corrupt)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Affects pages programmed from now on; pages already written stay as they are.
    impl_->bootloader.set_corrupt_writes(corrupt);
}

} // namespace sim
