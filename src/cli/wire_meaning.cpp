/*
 * Labels each byte that crosses a programmer connection, judged by the exchange begin() last set.
 * begin() resets the per-exchange counters under the mutex; next() takes the same lock and hands
 * the byte to sent() or received() by its direction. Counters advanced by outgoing bytes decide
 * how incoming ones read: a received "v" is named only after "s" and before the first switch byte,
 * and burn ticks only once the keys or switches are all sent. A byte that does not fit the
 * expected sequence gets an empty string.
 */
#include "cli/wire_meaning.h"

#include "link/codes.h"
#include "programming/switch_vector.h"

namespace {
// The seven version-report fields in arrival order; received() looks one up with its 1-based
// position minus one.
const char* const report_fields[7] = {
    "board version",    "board modification",    "programmer version",       "programmer modification",
    "firmware version", "firmware modification", "programmer serial number",
};
} // namespace

void WireMeaning::begin(Exchange exchange, int key_count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    exchange_ = exchange;
    key_count_ = key_count;
    // -1 means the exchange's start code has not gone out yet, which sent() keeps apart from 0
    // sent.
    keys_sent_ = -1;
    key_list_ended_ = false;
    switches_sent_ = -1;
    report_position_ = 0;
}

QString WireMeaning::next(WireDirection direction, std::uint8_t byte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return direction == WireDirection::to_programmer ? sent(byte) : received(byte);
}

QString WireMeaning::switch_byte(std::uint8_t byte)
{
    // The vector goes out with switch 369 first.
    const int number = switch_count - 1 - switches_sent_;
    ++switches_sent_;
    return QStringLiteral("switch %1 = %2").arg(number).arg(byte);
}

QString WireMeaning::sent(std::uint8_t byte)
{
    switch (exchange_) {
    case Exchange::none:
        return {};
    case Exchange::version_gate:
    case Exchange::version_display:
        return byte == codes::version_request ? QStringLiteral("q version request") : QString();
    case Exchange::identification:
        if (byte == codes::identify)
            return QStringLiteral("identification request");
        if (byte == codes::identify_olva)
            return QStringLiteral("identification request, OLVA board forced");
        if (byte == codes::identify_kirn)
            return QStringLiteral("identification request, KIRN board forced");
        return {};
    case Exchange::ram_load:
    case Exchange::olva_burn:
        // Once "s" has set switches_sent_ to 0, the next switch_count bytes are switch values
        // whatever they are, so a value equal to a command code is not read as one.
        if (switches_sent_ >= 0 && switches_sent_ < switch_count)
            return switch_byte(byte);
        if (byte == codes::ram_load && exchange_ == Exchange::ram_load)
            return QStringLiteral("e start of RAM load");
        if (byte == codes::olva_burn && exchange_ == Exchange::olva_burn)
            return QStringLiteral("z start of OLVA burn");
        // Only the first "s" opens the vector; once all switches are sent, another "s" gets no
        // label.
        if (byte == codes::switch_vector && switches_sent_ < 0) {
            switches_sent_ = 0;
            return QStringLiteral("s switch vector follows");
        }
        return {};
    case Exchange::kirn_burn:
        // Before "l" no byte is labelled. Example with key_count_ 2: "l", 5, 9, "q" read as start,
        // KIRN key 5, KIRN key 9, end of keys; a second "q" gets nothing, as key_list_ended_ is
        // already set.
        if (keys_sent_ < 0) {
            if (byte != codes::kirn_burn)
                return {};
            keys_sent_ = 0;
            return QStringLiteral("l start of KIRN burn");
        }
        if (keys_sent_ < key_count_) {
            ++keys_sent_;
            return QStringLiteral("KIRN key %1").arg(byte);
        }
        if (byte == codes::kirn_keys_end && !key_list_ended_) {
            key_list_ended_ = true;
            return QStringLiteral("q end of KIRN keys");
        }
        return {};
    case Exchange::prin:
        if (byte == codes::prin_soft)
            return QStringLiteral("p PRIN to 3.5 V (SOFT)");
        if (byte == codes::prin_hard)
            return QStringLiteral("r PRIN to 0 V (HARD)");
        return {};
    case Exchange::firmware_update:
        return byte == codes::firmware_update ? QStringLiteral("a firmware update request") : QString();
    }
    return {};
}

QString WireMeaning::received(std::uint8_t byte)
{
    switch (exchange_) {
    case Exchange::none:
        return {};
    case Exchange::version_gate:
    case Exchange::version_display: {
        // Filler is skipped only before the first report byte; once counting starts, a "V" or 0 is
        // a report field. The 0x00 skip holds for version_gate alone.
        if (report_position_ == 0) {
            if (byte == codes::report_filler)
                return QStringLiteral("V filler before the report, skipped");
            if (byte == 0 && exchange_ == Exchange::version_gate)
                return QStringLiteral("0x00 before the report, skipped");
        }
        // Bytes past the seventh get no label, so report_position_ stays at 7.
        if (report_position_ >= 7)
            return {};
        // Pre-increment: the first report byte gets position 1 and the name at index 0.
        const int position = ++report_position_;
        return QStringLiteral("report byte %1, %2").arg(position).arg(QLatin1String(report_fields[position - 1]));
    }
    case Exchange::identification:
        if (byte == codes::olva_present)
            return QStringLiteral("1 OLVA present");
        if (byte == codes::kirn_present)
            return QStringLiteral("U KIRN present");
        return {};
    case Exchange::ram_load:
        if (byte == codes::ram_ready)
            return QStringLiteral("y ready for RAM load");
        // switches_sent_ is 0 only between "s" and the first switch byte, the one window in which
        // "v" is labelled.
        if (byte == codes::vector_ready && switches_sent_ == 0)
            return QStringLiteral("v ready for the switch vector");
        return {};
    case Exchange::olva_burn:
        // After every switch byte has gone out only tick and completion codes are labelled; before
        // that only the ready codes are.
        if (switches_sent_ >= switch_count) {
            if (byte == codes::olva_tick)
                return QStringLiteral("p OLVA tick");
            if (byte == codes::olva_done)
                return QStringLiteral("q OLVA burn complete");
            return {};
        }
        if (byte == codes::olva_burn_ready)
            return QStringLiteral("k ready for OLVA burn");
        if (byte == codes::vector_ready && switches_sent_ == 0)
            return QStringLiteral("v ready for the switch vector");
        return {};
    case Exchange::kirn_burn:
        if (key_list_ended_) {
            if (byte == codes::kirn_tick)
                return QStringLiteral("g KIRN tick");
            if (byte == codes::kirn_done)
                return QStringLiteral("u KIRN burn complete");
            return {};
        }
        // keys_sent_ is 0 only after "l" and before the first key; a ready reply arriving later
        // gets no label.
        if (byte == codes::kirn_burn_ready && keys_sent_ == 0)
            return QStringLiteral("o ready for KIRN keys");
        return {};
    case Exchange::prin:
        return {};
    case Exchange::firmware_update:
        return byte == codes::update_ready ? QStringLiteral("a ready for firmware update") : QString();
    }
    return {};
}
