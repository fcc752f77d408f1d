// SPDX-License-Identifier: GPL-3.0-or-later
#include "stk500_bootloader.h"

#include <algorithm>

namespace sim {

namespace {

// Commands, answers and parameters of STK500 version 1 (Atmel application note AVR061).
constexpr std::uint8_t resp_ok = 0x10;
constexpr std::uint8_t resp_unknown = 0x12;
constexpr std::uint8_t resp_insync = 0x14;
constexpr std::uint8_t resp_nosync = 0x15;
constexpr std::uint8_t sync_crc_eop = 0x20;

constexpr std::uint8_t cmnd_get_sync = 0x30;
constexpr std::uint8_t cmnd_get_sign_on = 0x31;
constexpr std::uint8_t cmnd_set_parameter = 0x40;
constexpr std::uint8_t cmnd_get_parameter = 0x41;
constexpr std::uint8_t cmnd_set_device = 0x42;
constexpr std::uint8_t cmnd_set_device_ext = 0x45;
constexpr std::uint8_t cmnd_enter_progmode = 0x50;
constexpr std::uint8_t cmnd_leave_progmode = 0x51;
constexpr std::uint8_t cmnd_chip_erase = 0x52;
constexpr std::uint8_t cmnd_check_autoinc = 0x53;
constexpr std::uint8_t cmnd_load_address = 0x55;
constexpr std::uint8_t cmnd_universal = 0x56;
constexpr std::uint8_t cmnd_prog_page = 0x64;
constexpr std::uint8_t cmnd_read_page = 0x74;
constexpr std::uint8_t cmnd_read_sign = 0x75;
constexpr std::uint8_t cmnd_read_osccal = 0x76;

constexpr std::uint8_t parm_hw_ver = 0x80;
constexpr std::uint8_t parm_sw_major = 0x81;
constexpr std::uint8_t parm_sw_minor = 0x82;
constexpr std::uint8_t parm_vtarget = 0x84;
constexpr std::uint8_t parm_vadjust = 0x85;

constexpr std::uint8_t signature[3] = {0x1E, 0x97, 0x02}; // ATmega128

// A host that stops mid-frame and starts over must not have its new frame
// swallowed as the tail of the old one.
constexpr auto frame_gap = std::chrono::milliseconds(250);

// The two bytes after the command give a size, high byte first: 0x01,0x00 makes 256. Callers first
// make sure the frame holds at least three bytes.
std::size_t big_endian_size(const std::vector<std::uint8_t>& frame)
{
    return (std::size_t(frame[1]) << 8) | frame[2];
}

} // namespace

// Both memories start erased, with every byte 0xFF.
Stk500Bootloader::Stk500Bootloader() : flash_(flash_size, 0xFF), eeprom_(eeprom_size, 0xFF) {}

// The memory images and the parameters the host set survive; only the exchange state is reset.
void Stk500Bootloader::start()
{
    frame_.clear();
    address_ = 0;
    served_a_frame_ = false;
}

std::optional<std::size_t> Stk500Bootloader::frame_length() const
{
    // Length of command plus arguments, without the closing Sync_CRC_EOP.
    switch (frame_[0]) {
    case cmnd_set_parameter:
        return 3;
    case cmnd_get_parameter:
        return 2;
    case cmnd_set_device:
        return 21;
    case cmnd_set_device_ext:
        // Its first argument counts the arguments, itself included.
        if (frame_.size() < 2)
            return std::nullopt;
        // Until the count byte arrives the length is unknown, and on_byte keeps collecting. A
        // count of 5 makes 6 bytes: the command plus five arguments. A count of 0 is treated as 1,
        // so the frame then ends right after the count.
        return 1 + std::max<std::size_t>(frame_[1], 1);
    case cmnd_load_address:
        return 3;
    case cmnd_universal:
        return 5;
    case cmnd_prog_page:
        if (frame_.size() < 3)
            return std::nullopt;
        // Command, two size bytes, memory type, then the data: a 128-byte page makes 132 bytes
        // before the EOP.
        return 4 + big_endian_size(frame_);
    case cmnd_read_page:
        return 4;
    default:
        // Commands not listed here, known or unknown, are the command byte alone, so an unknown
        // command is answered as soon as a byte follows it.
        return 1;
    }
}

Stk500Bootloader::Outcome Stk500Bootloader::on_byte(std::uint8_t byte, Clock::time_point now,
                                                    std::vector<std::uint8_t>& out)
{
    // If more than frame_gap has passed since the last byte, the partial frame is dropped and this
    // byte starts a new one.
    if (!frame_.empty() && now - last_byte_at_ > frame_gap)
        frame_.clear();
    last_byte_at_ = now;

    frame_.push_back(byte);
    const auto length = frame_length();
    // A frame is complete one byte past its length, and that byte must be the EOP: get_parameter,
    // with length 2, ends on its third byte.
    if (!length || frame_.size() <= *length)
        return Outcome::stay;

    Outcome outcome = Outcome::stay;
    if (frame_.back() == sync_crc_eop) {
        frame_.pop_back();
        outcome = serve(out);
        served_a_frame_ = true;
    } else {
        // A wrong final byte is answered with NOSYNC alone, the frame is dropped, and
        // served_a_frame_ keeps its value.
        out.push_back(resp_nosync);
    }
    frame_.clear();
    return outcome;
}

Stk500Bootloader::Outcome Stk500Bootloader::serve(std::vector<std::uint8_t>& out)
{
    // serve runs only on a complete frame with the EOP already removed, so args holds exactly the
    // arguments frame_length counted.
    const std::uint8_t* args = frame_.data() + 1;
    // Every served frame opens with INSYNC, even one with an unknown command.
    out.push_back(resp_insync);
    switch (frame_[0]) {
    case cmnd_get_sync:
    case cmnd_set_device:
    case cmnd_set_device_ext:
    case cmnd_enter_progmode:
    case cmnd_check_autoinc:
        break;
    case cmnd_get_sign_on:
        for (char c : {'A', 'V', 'R', ' ', 'S', 'T', 'K'})
            out.push_back(std::uint8_t(c));
        break;
    case cmnd_set_parameter:
        parameters_[args[0]] = args[1];
        break;
    case cmnd_get_parameter:
        out.push_back(parameter(args[0]));
        break;
    case cmnd_leave_progmode:
        out.push_back(resp_ok);
        // It answers OK itself and returns before the common OK, telling the caller to go back to
        // the firmware.
        return Outcome::leave;
    case cmnd_chip_erase:
        // Only the flash is erased here; the universal erase instruction below also clears the
        // EEPROM.
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        break;
    case cmnd_load_address:
        // Low byte first.
        address_ = std::uint32_t(args[0]) | (std::uint32_t(args[1]) << 8);
        break;
    case cmnd_universal:
        out.push_back(universal(args));
        break;
    case cmnd_prog_page:
        // args[2] is the memory type ('E' means EEPROM, anything else flash), and args + 3 is the
        // first data byte.
        program_page(char(args[2]), args + 3, big_endian_size(frame_));
        break;
    case cmnd_read_page:
        read_page(char(args[2]), big_endian_size(frame_), out);
        break;
    case cmnd_read_sign:
        out.insert(out.end(), std::begin(signature), std::end(signature));
        break;
    case cmnd_read_osccal:
        out.push_back(0xA5);
        break;
    default:
        // An unknown command ends with the unknown answer in place of OK.
        out.push_back(resp_unknown);
        return Outcome::stay;
    }
    out.push_back(resp_ok);
    return Outcome::stay;
}

std::uint8_t Stk500Bootloader::universal(const std::uint8_t* instruction)
{
    // Serial programming instructions of the ATmega128 data sheet.
    if (instruction[0] == 0x30)
        return instruction[2] < 3 ? signature[instruction[2]] : 0x00;
    // The signature read above answers from the three signature bytes for indexes 0 to 2 and with
    // zero beyond them. This pair erases both memories, and every other instruction just answers
    // zero.
    if (instruction[0] == 0xAC && instruction[1] == 0x80) {
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
    }
    return 0x00;
}

void Stk500Bootloader::program_page(char memory, const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t>& image = memory == 'E' ? eeprom_ : flash_;
    // Flash addresses are loaded in words, so word 0x100 starts at byte 0x200; EEPROM addresses
    // are already bytes.
    const std::size_t start = memory == 'E' ? address_ : std::size_t(address_) * 2;
    // Data that would run past the end of the image is dropped without any error.
    for (std::size_t i = 0; i < size && start + i < image.size(); ++i)
        image[start + i] = data[i];
    // With corruption on, the lowest bit of the first byte stored is flipped, so reading the page
    // back differs from what was sent.
    if (corrupt_writes_ && size > 0 && start < image.size())
        image[start] ^= 0x01;
}

void Stk500Bootloader::read_page(char memory, std::size_t size, std::vector<std::uint8_t>& out) const
{
    const std::vector<std::uint8_t>& image = memory == 'E' ? eeprom_ : flash_;
    const std::size_t start = memory == 'E' ? address_ : std::size_t(address_) * 2;
    // Past the end of the image the page reads 0xFF, like erased memory, so the answer always
    // holds size bytes.
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(start + i < image.size() ? image[start + i] : 0xFF);
}

std::uint8_t Stk500Bootloader::parameter(std::uint8_t id) const
{
    // A value the host has set takes precedence over the default.
    if (auto it = parameters_.find(id); it != parameters_.end())
        return it->second;
    switch (id) {
    case parm_hw_ver:
        return 2;
    case parm_sw_major:
        return 1;
    case parm_sw_minor:
        return 18;
    case parm_vtarget:
    case parm_vadjust:
        return 50; // tenths of a volt
    default:
        // Unknown parameters read as zero.
        return 0;
    }
}

} // namespace sim
