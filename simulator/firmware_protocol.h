// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "misbehaviour.h"
#include "virtual_programmer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DeviceSettings {
    ChipKind chip = ChipKind::kirn;
    std::vector<std::uint8_t> report{2, 3, 2, 3, 2, 3, 5};
    std::vector<std::uint8_t> report_prefix;
    int tick_count = 4;
    std::chrono::milliseconds tick_interval{50};
    // Some programmers keep answering identification requests while they burn.
    bool answers_while_burning = false;
};

// The programmer's normal firmware: the single-byte exchanges with the host.
// Pure state machine, no I/O: bytes in, bytes out, time passed in explicitly so
// that the serving loop owns every clock and every write.
class FirmwareProtocol {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t switch_vector_length = 370;

    enum class Outcome { stay, enter_bootloader };

    Outcome on_byte(std::uint8_t byte, Clock::time_point now, const DeviceSettings& settings,
                    const Misbehaviour& misbehaviour, Outbox& out);
    // Sends the burn tick or completion that is due by `now`, if any.
    void on_time(Clock::time_point now, const Misbehaviour& misbehaviour, Outbox& out);
    // What `byte` from the host means in the exchange in progress; ask before on_byte().
    // Several codes have more than one role ("q" asks for the version when idle
    // and ends a KIRN key list after the keys), so the meaning depends on the stage.
    ByteMeaning meaning_of_incoming(std::uint8_t byte) const;
    std::optional<Clock::time_point> next_deadline() const;

    // Back to idle, as after a restart from the bootloader; what was recorded stays.
    void restart();

    bool burning() const { return stage_ == Stage::burning; }
    const std::vector<std::uint8_t>& last_ram_vector() const { return last_ram_vector_; }
    const std::vector<std::uint8_t>& last_burnt_vector() const { return last_burnt_vector_; }
    const std::vector<std::uint8_t>& last_burnt_keys() const { return last_burnt_keys_; }
    std::uint8_t prin_level() const { return prin_level_; }

private:
    enum class Stage { idle, ram_wait_vector, ram_vector, burn_wait_vector, burn_vector, kirn_keys, burning };

    Outcome on_idle_byte(std::uint8_t byte, const DeviceSettings& settings, const Misbehaviour& misbehaviour,
                         Outbox& out);
    void start_burn(std::uint8_t tick, std::uint8_t done, Clock::time_point now, const DeviceSettings& settings);

    Stage stage_ = Stage::idle;
    std::vector<std::uint8_t> incoming_;
    std::vector<std::uint8_t> last_ram_vector_;
    std::vector<std::uint8_t> last_burnt_vector_;
    std::vector<std::uint8_t> last_burnt_keys_;
    std::uint8_t prin_level_ = 0;

    std::uint8_t tick_byte_ = 0;
    std::uint8_t done_byte_ = 0;
    int ticks_left_ = 0;
    Clock::duration tick_interval_{};
    Clock::time_point next_tick_at_{};
};

} // namespace sim
