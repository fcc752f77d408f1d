#include "firmware_protocol.h"

namespace sim {

namespace {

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

std::vector<std::uint8_t> presence_answer(ChipKind chip)
{
    switch (chip) {
    case ChipKind::olva:
        return {olva_present};
    case ChipKind::kirn:
        return {kirn_present};
    case ChipKind::none:
        break;
    }
    return {};
}

} // namespace

FirmwareProtocol::Outcome FirmwareProtocol::on_byte(std::uint8_t byte, Clock::time_point now,
                                                    const DeviceSettings& settings, const Misbehaviour& misbehaviour,
                                                    std::vector<std::uint8_t>& out)
{
    switch (stage_) {
    case Stage::burning:
        // The real device is busy programming and does not look at its input.
        return Outcome::stay;

    case Stage::ram_wait_vector:
    case Stage::burn_wait_vector:
        if (byte == switch_vector) {
            misbehaviour.reply(byte, {vector_ready}, out);
            stage_ = stage_ == Stage::ram_wait_vector ? Stage::ram_vector : Stage::burn_vector;
            incoming_.clear();
            return Outcome::stay;
        }
        // A host that gave up on the exchange starts over; treat its byte as a fresh command.
        stage_ = Stage::idle;
        return on_idle_byte(byte, settings, misbehaviour, out);

    case Stage::ram_vector:
    case Stage::burn_vector:
        incoming_.push_back(byte);
        if (incoming_.size() == switch_vector_length) {
            if (stage_ == Stage::ram_vector) {
                last_ram_vector_ = std::move(incoming_);
                stage_ = Stage::idle;
            } else {
                last_burnt_vector_ = std::move(incoming_);
                start_burn(olva_tick, olva_done, now, settings);
            }
            incoming_.clear();
        }
        return Outcome::stay;

    case Stage::kirn_keys:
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
                                                         const Misbehaviour& misbehaviour,
                                                         std::vector<std::uint8_t>& out)
{
    switch (byte) {
    case identify:
    case identify_olva:
    case identify_kirn:
        // The board answers with what is on it, whichever kind the host asked about.
        misbehaviour.reply(byte, presence_answer(settings.chip), out);
        return Outcome::stay;
    case version_request: {
        std::vector<std::uint8_t> answer = settings.report_prefix;
        answer.insert(answer.end(), settings.report.begin(), settings.report.end());
        misbehaviour.reply(byte, answer, out);
        return Outcome::stay;
    }
    case ram_load:
        misbehaviour.reply(byte, {ram_ready}, out);
        stage_ = Stage::ram_wait_vector;
        return Outcome::stay;
    case olva_burn:
        misbehaviour.reply(byte, {olva_burn_ready}, out);
        stage_ = Stage::burn_wait_vector;
        return Outcome::stay;
    case kirn_burn:
        misbehaviour.reply(byte, {kirn_burn_ready}, out);
        stage_ = Stage::kirn_keys;
        incoming_.clear();
        return Outcome::stay;
    case prin_soft:
    case prin_off:
        prin_level_ = byte;
        misbehaviour.reply(byte, {}, out);
        return Outcome::stay;
    case firmware_update:
        misbehaviour.reply(byte, {update_ready}, out);
        return Outcome::enter_bootloader;
    default:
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
    ticks_left_ = settings.tick_count > 0 ? settings.tick_count : 0;
    tick_interval_ = settings.tick_interval;
    next_tick_at_ = now + tick_interval_;
}

void FirmwareProtocol::on_time(Clock::time_point now, const Misbehaviour& misbehaviour, std::vector<std::uint8_t>& out)
{
    if (stage_ != Stage::burning || now < next_tick_at_)
        return;
    if (ticks_left_ > 0) {
        misbehaviour.emit({tick_byte_}, out);
        --ticks_left_;
        // Spacing is measured from the tick actually sent, so a late loop never bunches ticks.
        next_tick_at_ = now + tick_interval_;
        return;
    }
    misbehaviour.emit({done_byte_}, out);
    stage_ = Stage::idle;
}

std::optional<FirmwareProtocol::Clock::time_point> FirmwareProtocol::next_deadline() const
{
    if (stage_ == Stage::burning)
        return next_tick_at_;
    return std::nullopt;
}

void FirmwareProtocol::restart()
{
    stage_ = Stage::idle;
    incoming_.clear();
}

} // namespace sim
