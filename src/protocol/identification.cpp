// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/identification.h"

#include <QDeadlineTimer>

#include "link/serial_link.h"
#include "protocol/codes.h"

// When both flags are set, the OLVA request wins because it is tested first.
std::uint8_t identification_request(bool olva_forced, bool kirn_forced)
{
    if (olva_forced)
        return codes::identify_olva;
    if (kirn_forced)
        return codes::identify_kirn;
    return codes::identify;
}

void send_identification_request(SerialLink& link, std::uint8_t request)
{
    QString meaning = QStringLiteral("identification request");
    // Only the trace meaning depends on the byte. Any byte other than the two forced requests,
    // sent here or not, goes out labelled as the plain request.
    if (request == codes::identify_olva)
        meaning = QStringLiteral("identification request, OLVA board forced");
    else if (request == codes::identify_kirn)
        meaning = QStringLiteral("identification request, KIRN board forced");
    link.write_byte(request, meaning);
}

// The presence bytes count at any time; tick and completion bytes count only while following_burn.
// For example, 'g' gives kirn_tick while a burn is followed and unrecognised otherwise.
MonitorReply classify_reply(std::uint8_t byte, bool following_burn)
{
    switch (byte) {
    case codes::olva_present:
        return MonitorReply::olva_present;
    case codes::kirn_present:
        return MonitorReply::kirn_present;
    case codes::olva_tick:
        return following_burn ? MonitorReply::olva_tick : MonitorReply::unrecognised;
    case codes::olva_done:
        return following_burn ? MonitorReply::olva_done : MonitorReply::unrecognised;
    case codes::kirn_tick:
        return following_burn ? MonitorReply::kirn_tick : MonitorReply::unrecognised;
    case codes::kirn_done:
        return following_burn ? MonitorReply::kirn_done : MonitorReply::unrecognised;
    default:
        return MonitorReply::unrecognised;
    }
}

QString monitor_reply_meaning(std::uint8_t byte, bool following_burn)
{
    // Built on classify_reply, so the trace text always agrees with the classification; an
    // unrecognised byte gets an empty meaning.
    switch (classify_reply(byte, following_burn)) {
    case MonitorReply::olva_present:
        return QStringLiteral("1 OLVA present");
    case MonitorReply::kirn_present:
        return QStringLiteral("U KIRN present");
    case MonitorReply::olva_tick:
        return QStringLiteral("p OLVA tick");
    case MonitorReply::olva_done:
        return QStringLiteral("q OLVA burn complete");
    case MonitorReply::kirn_tick:
        return QStringLiteral("g KIRN tick");
    case MonitorReply::kirn_done:
        return QStringLiteral("u KIRN burn complete");
    case MonitorReply::unrecognised:
        break;
    }
    return {};
}

QString chip_name(ChipReply chip)
{
    switch (chip) {
    case ChipReply::olva:
        return QStringLiteral("OLVA");
    case ChipReply::kirn:
        return QStringLiteral("KIRN");
    case ChipReply::none:
        break;
    }
    // ChipReply::none, and any value outside the three enumerators, falls through to "none".
    return QStringLiteral("none");
}

std::optional<ChipReply> announced_chip(std::uint8_t byte)
{
    if (byte == codes::olva_present)
        return ChipReply::olva;
    if (byte == codes::kirn_present)
        return ChipReply::kirn;
    return std::nullopt;
}

ChipReply identify_chip(SerialLink& link, std::uint8_t request, int bound_ms)
{
    send_identification_request(link, request);
    // The deadline starts only after the request has been written.
    const QDeadlineTimer deadline(bound_ms);
    // Only the two presence bytes get a trace meaning here; every other byte is passed over.
    const auto meaning = [](std::uint8_t byte) {
        return byte == codes::olva_present   ? QStringLiteral("1 OLVA present")
               : byte == codes::kirn_present ? QStringLiteral("U KIRN present")
                                             : QString();
    };
    // The deadline is checked only between reads, so the exchange can run past `bound_ms` by up to
    // one read's own wait.
    while (!deadline.hasExpired()) {
        const std::optional<std::uint8_t> byte = link.read(meaning);
        // A read giving nothing ends the exchange at once with none, even with time left before
        // the deadline.
        if (!byte)
            return ChipReply::none;
        if (const std::optional<ChipReply> chip = announced_chip(*byte))
            return *chip;
    }
    return ChipReply::none;
}
