// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim {

// The programmer's bootloader, speaking STK500 version 1 as avrdude's "arduino"
// programmer expects, over an ATmega128 memory image.
class Stk500Bootloader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t flash_size = 128 * 1024;
    static constexpr std::size_t eeprom_size = 4 * 1024;

    enum class Outcome { stay, leave };

    Stk500Bootloader();

    // Called on entry: a fresh start forgets any half-received frame.
    void start();
    Outcome on_byte(std::uint8_t byte, Clock::time_point now, std::vector<std::uint8_t>& out);
    // True once a whole frame has been served since start(): from then on the
    // host closing the port means the programming session is over.
    bool served_a_frame() const { return served_a_frame_; }

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void set_corrupt_writes(bool corrupt) { corrupt_writes_ = corrupt; }

private:
    std::optional<std::size_t> frame_length() const;
    Outcome serve(std::vector<std::uint8_t>& out);
    std::uint8_t universal(const std::uint8_t* instruction);
    void program_page(char memory, const std::uint8_t* data, std::size_t size);
    void read_page(char memory, std::size_t size, std::vector<std::uint8_t>& out) const;
    std::uint8_t parameter(std::uint8_t id) const;

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> eeprom_;
    std::vector<std::uint8_t> frame_;
    Clock::time_point last_byte_at_{};
    std::uint32_t address_ = 0; // as loaded: words for flash, bytes for EEPROM
    std::map<std::uint8_t, std::uint8_t> parameters_;
    bool served_a_frame_ = false;
    bool corrupt_writes_ = false;
};

} // namespace sim
