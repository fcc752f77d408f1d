// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware_protocol.h"

#include <iterator>

namespace sim {

namespace {

// The device's own table of its bytes, kept apart from the host's (src/link/codes.h)
// on purpose: an independent oracle. Were the simulator to take the host's
// constants, a wrong code there would be wrong on both sides of every test and
// pass; written down twice, from the protocol, a mistake in either shows.
constexpr std::uint8_t identify = 0xA9;
constexpr std::uint8_t identify_olva = 0xA8;
constexpr std::uint8_t identify_kirn = 0xA7;
constexpr std::uint8_t version_request = 'q';
constexpr std::uint8_t ram_load = 'e';
constexpr std::uint8_t olva_burn = 'z';
constexpr std::uint8_t kirn_burn = 'l';
constexpr std::uint8_t switch_vector = 's';
constexpr std::uint8_t keys_end = 'q';
constexpr std::uint8_t prin_soft = 'p';
constexpr std::uint8_t prin_off = 'r';
constexpr std::uint8_t firmware_update = 'a';

constexpr std::uint8_t olva_present = '1';
constexpr std::uint8_t kirn_present = 'U';
constexpr std::uint8_t ram_ready = 'y';
constexpr std::uint8_t olva_burn_ready = 'k';
constexpr std::uint8_t kirn_burn_ready = 'o';
constexpr std::uint8_t vector_ready = 'v';
constexpr std::uint8_t olva_tick = 'p';
constexpr std::uint8_t olva_done = 'q';
constexpr std::uint8_t kirn_tick = 'g';
constexpr std::uint8_t kirn_done = 'u';
constexpr std::uint8_t update_ready = 'a';

// Returns no bytes for ChipKind::none, so a board with no chip stays silent to identification
// requests, even during a burn with answers_while_burning set.
std::vector<OutByte> presence_answer(ChipKind chip)
{
    switch (chip) {
    case ChipKind::olva:
        return {{olva_present, {ByteKind::chip_present, "OLVA chip present", ChipKind::olva}}};
    case ChipKind::kirn:
        return {{kirn_present, {ByteKind::chip_present, "KIRN chip present", ChipKind::kirn}}};
    case ChipKind::none:
        break;
    }
    return {};
}

// The report_prefix bytes go out first, then each report byte labelled by position. With the
// default seven-byte report every byte gets a field name; an eighth byte would be named "version
// report byte 8". The index carried is 1-based.
std::vector<OutByte> version_answer(const DeviceSettings& settings)
{
    static const char* const fields[] = {"board version",         "board modification", "hardware version",
                                         "hardware modification", "software version",   "software modification",
                                         "hardware serial number"};
    std::vector<OutByte> answer;
    for (std::uint8_t byte : settings.report_prefix)
        answer.push_back({byte, {ByteKind::report_prefix, "before the version report"}});
    for (std::size_t i = 0; i < settings.report.size(); ++i)
        answer.push_back({settings.report[i],
                          {ByteKind::version_report,
                           i < std::size(fields) ? std::string("version report: ") + fields[i]
                                                 : "version report byte " + std::to_string(i + 1),
                           ChipKind::none, int(i + 1)}});
    return answer;
}

// The meaning of a byte read as a fresh command. It serves idle bytes, and identification bytes
// during a burn, where meaning_of_incoming adds a suffix to the name.
ByteMeaning meaning_of_idle_command(std::uint8_t byte)
{
    switch (byte) {
    case identify:
        return {ByteKind::identify_request, "identification request"};
    case identify_olva:
        return {ByteKind::identify_request, "identification request (OLVA board forced)", ChipKind::olva};
    case identify_kirn:
        return {ByteKind::identify_request, "identification request (KIRN board forced)", ChipKind::kirn};
    case version_request:
        return {ByteKind::version_request, "version request"};
    case ram_load:
        return {ByteKind::ram_load_request, "RAM load request", ChipKind::olva};
    case olva_burn:
        return {ByteKind::burn_request, "OLVA burn request", ChipKind::olva};
    case kirn_burn:
        return {ByteKind::burn_request, "KIRN burn request", ChipKind::kirn};
    case prin_soft:
        return {ByteKind::prin_soft_request, "PRIN 3.5 V (SOFT)", ChipKind::olva};
    case prin_off:
        return {ByteKind::prin_hard_request, "PRIN 0 V (HARD)", ChipKind::olva};
    case firmware_update:
        return {ByteKind::update_request, "firmware update request"};
    default:
        return {ByteKind::unknown_command, "unknown command"};
    }
}

} // namespace

FirmwareProtocol::Outcome FirmwareProtocol::on_byte(std::uint8_t byte, Clock::time_point now,
                                                    const DeviceSettings& settings, const Misbehaviour& misbehaviour,
                                                    Outbox& out)
{
    switch (stage_) {
    case Stage::burning:
        // The usual device is busy programming and does not look at its input;
        // another firmware answers what sits on the board between its ticks.
        if (settings.answers_while_burning && (byte == identify || byte == identify_olva || byte == identify_kirn))
            misbehaviour.reply(byte, presence_answer(settings.chip), out);
        // Every byte, answered or not, leaves the burn running; only on_time ends it.
        return Outcome::stay;

    case Stage::ram_wait_vector:
    case Stage::burn_wait_vector:
        if (byte == switch_vector) {
            misbehaviour.reply(
                byte, {{vector_ready, {ByteKind::vector_ready, "ready for the switch vector", ChipKind::olva}}}, out);
            // The two waiting stages share the vector collection but end differently, so the stage
            // that follows records which path this is.
            stage_ = stage_ == Stage::ram_wait_vector ? Stage::ram_vector : Stage::burn_vector;
            // Starts the count at zero, which meaning_of_incoming uses to number the switches.
            incoming_.clear();
            return Outcome::stay;
        }
        // A host that gave up on the exchange starts over; treat its byte as a fresh command.
        stage_ = Stage::idle;
        return on_idle_byte(byte, settings, misbehaviour, out);

    case Stage::ram_vector:
    case Stage::burn_vector:
        incoming_.push_back(byte);
        // Collection ends at exactly 370 bytes. The next byte is read in the new stage: idle after
        // a RAM load, burning after a burn.
        if (incoming_.size() == switch_vector_length) {
            if (stage_ == Stage::ram_vector) {
                last_ram_vector_ = std::move(incoming_);
                stage_ = Stage::idle;
            } else {
                last_burnt_vector_ = std::move(incoming_);
                start_burn(olva_tick, olva_done, now, settings);
            }
            // A moved-from vector's contents are unspecified, so clearing makes sure the next
            // exchange starts empty.
            incoming_.clear();
        }
        return Outcome::stay;

    case Stage::kirn_keys:
        // Any other byte is kept as a key. Here 'q' ends the list rather than asking for the
        // version.
        if (byte == keys_end) {
            last_burnt_keys_ = std::move(incoming_);
            incoming_.clear();
            start_burn(kirn_tick, kirn_done, now, settings);
        } else {
            incoming_.push_back(byte);
        }
        return Outcome::stay;

    case Stage::idle:
        break;
    }
    return on_idle_byte(byte, settings, misbehaviour, out);
}

FirmwareProtocol::Outcome FirmwareProtocol::on_idle_byte(std::uint8_t byte, const DeviceSettings& settings,
                                                         const Misbehaviour& misbehaviour, Outbox& out)
{
    switch (byte) {
    case identify:
    case identify_olva:
    case identify_kirn:
        // The board answers with what is on it, whichever kind the host asked about.
        misbehaviour.reply(byte, presence_answer(settings.chip), out);
        return Outcome::stay;
    case version_request:
        misbehaviour.reply(byte, version_answer(settings), out);
        return Outcome::stay;
    case ram_load:
        misbehaviour.reply(byte, {{ram_ready, {ByteKind::ram_ready, "ready for the RAM load", ChipKind::olva}}}, out);
        // The RAM load and the OLVA burn both expect 's' next; on_byte drops any other byte back
        // to idle.
        stage_ = Stage::ram_wait_vector;
        return Outcome::stay;
    case olva_burn:
        misbehaviour.reply(byte, {{olva_burn_ready, {ByteKind::burn_ready, "ready for the OLVA burn", ChipKind::olva}}},
                           out);
        stage_ = Stage::burn_wait_vector;
        return Outcome::stay;
    case kirn_burn:
        misbehaviour.reply(byte, {{kirn_burn_ready, {ByteKind::burn_ready, "ready for the KIRN keys", ChipKind::kirn}}},
                           out);
        stage_ = Stage::kirn_keys;
        // Clearing here makes the key numbering in meaning_of_incoming start at 1.
        incoming_.clear();
        return Outcome::stay;
    case prin_soft:
    case prin_off:
        // Only the last level asked for is kept, and no answer bytes are given for it.
        prin_level_ = byte;
        misbehaviour.reply(byte, {}, out);
        return Outcome::stay;
    case firmware_update:
        misbehaviour.reply(byte, {{update_ready, {ByteKind::update_ready, "ready for the firmware update"}}}, out);
        // stage_ stays idle because leaving for the bootloader is the caller's job; restart()
        // brings this machine back afterwards.
        return Outcome::enter_bootloader;
    default:
        // Unknown bytes get no answer bytes but still go through misbehaviour.reply with the byte
        // that caused them.
        misbehaviour.reply(byte, {}, out);
        return Outcome::stay;
    }
}

void FirmwareProtocol::start_burn(std::uint8_t tick, std::uint8_t done, Clock::time_point now,
                                  const DeviceSettings& settings)
{
    stage_ = Stage::burning;
    tick_byte_ = tick;
    done_byte_ = done;
    // A negative tick_count counts as zero, so the done byte follows one interval after the last
    // key or vector byte. With the defaults (4 ticks, 50 ms), ticks fall due 50, 100, 150 and 200
    // ms after the burn starts, and the done byte at 250 ms, if on_time is called at each
    // deadline.
    ticks_left_ = settings.tick_count > 0 ? settings.tick_count : 0;
    tick_interval_ = settings.tick_interval;
    next_tick_at_ = now + tick_interval_;
}

void FirmwareProtocol::on_time(Clock::time_point now, const Misbehaviour& misbehaviour, Outbox& out)
{
    if (stage_ != Stage::burning || now < next_tick_at_)
        return;
    // start_burn stores only the two bytes, so the chip being burnt is recovered from the tick
    // byte.
    const bool olva = tick_byte_ == olva_tick;
    const ChipKind chip = olva ? ChipKind::olva : ChipKind::kirn;
    if (ticks_left_ > 0) {
        misbehaviour.emit({{tick_byte_, {ByteKind::burn_tick, olva ? "OLVA burn tick" : "KIRN burn tick", chip}}}, out);
        --ticks_left_;
        // Spacing is measured from the tick actually sent, so a late loop never bunches ticks.
        next_tick_at_ = now + tick_interval_;
        return;
    }
    // Reached on the first call after the last tick's interval has passed, so the done byte keeps
    // the same spacing as the ticks.
    misbehaviour.emit({{done_byte_, {ByteKind::burn_done, olva ? "OLVA burn done" : "KIRN burn done", chip}}}, out);
    stage_ = Stage::idle;
}

std::optional<FirmwareProtocol::Clock::time_point> FirmwareProtocol::next_deadline() const
{
    // Only a burn has a deadline; the caller can wait until it and then call on_time.
    if (stage_ == Stage::burning)
        return next_tick_at_;
    return std::nullopt;
}

ByteMeaning FirmwareProtocol::meaning_of_incoming(std::uint8_t byte) const
{
    // Reads stage_ and incoming_ as they are before on_byte changes them. Asked afterwards, the
    // numbers would be one off and the stage may have moved on.
    switch (stage_) {
    case Stage::burning:
        if (byte == identify || byte == identify_olva || byte == identify_kirn) {
            ByteMeaning meaning = meaning_of_idle_command(byte);
            meaning.name += " (while burning)";
            return meaning;
        }
        return {ByteKind::ignored_while_burning, "ignored while burning"};
    case Stage::ram_wait_vector:
    case Stage::burn_wait_vector:
        if (byte == switch_vector)
            return {ByteKind::vector_follows, "switch vector follows", ChipKind::olva};
        // Any other byte takes its idle meaning, as on_byte drops to idle and treats it as a
        // command.
        break;
    case Stage::ram_vector:
    case Stage::burn_vector: {
        // The vector goes out with its last switch first.
        const int number = int(switch_vector_length - 1 - incoming_.size());
        return {ByteKind::switch_setting, "switch " + std::to_string(number), ChipKind::olva, number};
    }
    case Stage::kirn_keys: {
        if (byte == keys_end)
            return {ByteKind::keys_end, "end of the KIRN key list", ChipKind::kirn};
        // The count of keys before this byte is pushed, plus one, so the first key is KIRN key 1.
        const int number = int(incoming_.size() + 1);
        return {ByteKind::key, "KIRN key " + std::to_string(number), ChipKind::kirn, number};
    }
    case Stage::idle:
        break;
    }
    return meaning_of_idle_command(byte);
}

void FirmwareProtocol::restart()
{
    // The recorded vectors, keys, prin_level_ and burn timing fields stay as they are. With stage_
    // idle, next_deadline no longer reports the old tick.
    stage_ = Stage::idle;
    incoming_.clear();
}

} // namespace sim
