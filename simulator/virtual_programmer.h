// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chip_kind.h"
#include "wire_event.h"

// A virtual programmer on a pseudo-terminal. It plays the programmer's side of
// every exchange so that the host program, its tests and an operator without
// hardware can talk to something that behaves like the real device.
namespace sim {

// Where the programmer's serial number sits in its version report (from 1).
constexpr std::size_t serial_position = 7;

struct ReceivedByte {
    std::uint8_t value;
    std::chrono::steady_clock::time_point at;
};

class VirtualProgrammer {
public:
    VirtualProgrammer(); // opens the pseudo-terminal and starts serving; throws std::runtime_error
    ~VirtualProgrammer();
    VirtualProgrammer(const VirtualProgrammer&) = delete;
    VirtualProgrammer& operator=(const VirtualProgrammer&) = delete;

    // Path of the terminal the host opens (/dev/pts/N); while unplugged, the one it had.
    std::string port_path() const;
    // Makes the terminal reachable under another name too (for instance
    // /dev/ttyVostrelSim0, so that a real port scan finds it). Returns false
    // when the link cannot be made or the port is unplugged. The link is
    // removed on unplug and on destruction, and made again on plug().
    bool link_as(const std::string& link_path);

    // --- the port coming and going, as a cable pulled and put back ---
    // The terminal closes (every host descriptor is hung up) and its links go.
    // The programmer loses power: an exchange in progress, a burn included, is
    // forgotten and it starts idle again. Chip, report, settings, what it
    // recorded and its flash stay. Returns once the port is gone.
    void unplug();
    // The port comes back as a new terminal, under the same link names.
    // Returns false when the terminal or one of its links cannot be made;
    // true too when it was plugged in already.
    bool plug();
    bool plugged() const;
    // Once `count` more bytes have come from the host the port is unplugged at
    // once: the byte completing the count is recorded and acted on, but nothing
    // more is answered, and bytes that came with it are lost. 0 cancels.
    void unplug_after(std::size_t count);
    // The same, but the last byte's answer still goes out first: the port is
    // gone the moment the host has its acknowledgement, before it can send
    // what follows (a switch vector after "v", for instance).
    void unplug_after_answering(std::size_t count);

    // --- what the device is ---
    void set_chip(ChipKind kind);
    // The seven report bytes, and bytes sent before them ("V" or 0x00 for instance).
    void set_version_report(std::vector<std::uint8_t> report, std::vector<std::uint8_t> prefix = {});
    // The serial number, the report's seventh byte (0: none). Returns false,
    // changing nothing, when the report is shorter: one made short on purpose.
    bool set_serial_number(std::uint8_t number);
    void set_burn_ticks(int count, std::chrono::milliseconds interval);
    // While burning, identification requests are answered as when idle.
    void set_answers_while_burning(bool answers);

    // --- misbehaviour ---
    void set_reply_delay(std::chrono::milliseconds delay); // a slow programmer: replies come late
    // Only the answer to this command comes late, by `delay` instead of the
    // delay above; 0 removes it. Later bytes queue behind the late answer.
    void set_reply_delay_for(std::uint8_t command, std::chrono::milliseconds delay);
    void set_silent(bool silent);                 // answers nothing at all
    void withhold_reply_to(std::uint8_t command); // that command gets no answer (its state change still happens)
    void send_before_reply(std::uint8_t command, std::vector<std::uint8_t> noise); // bytes sent ahead of the reply
    void inject(std::vector<std::uint8_t> bytes);                                  // unsolicited bytes to the host, now
    void vanish(); // the port disappears for good: unplug() without a plug()

    // --- what the device saw ---
    std::vector<ReceivedByte> received() const;
    std::vector<std::uint8_t> received_bytes() const;
    void clear_received();
    // Waits until at least `count` bytes have been received in all; false on timeout.
    bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const;
    // The last switch vector loaded into RAM or burnt (370 bytes as sent), the last KIRN key list burnt.
    std::vector<std::uint8_t> last_ram_vector() const;
    std::vector<std::uint8_t> last_burnt_vector() const;
    std::vector<std::uint8_t> last_burnt_keys() const;
    // 0: never set, 'p' (3.5 V) or 'r' (0 V).
    std::uint8_t prin_level() const;
    // True while a burn is ticking.
    bool burning() const;

    // --- the line as it happens ---
    // Sees every byte received and every byte sent (when it is written to the
    // terminal), in order, on the serving thread, with no lock of the device
    // held: it may call the device, but not set_wire_observer() itself. Keep it
    // quick, it delays the device. Setting another one (or none) returns once
    // the old one is no longer being called.
    void set_wire_observer(WireObserver observer);

    // --- the bootloader behind the firmware update request ---
    // The 128 KiB flash image that avrdude programs (0xFF where erased).
    std::vector<std::uint8_t> flash() const;
    // While on, every page written is stored with one bit flipped, so that verification fails.
    void corrupt_flash_writes(bool corrupt);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
