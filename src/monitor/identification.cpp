/*
 * Builds and interprets the single bytes of chip identification. The request byte depends on which
 * board kind is forced. identify_chip sends that byte and reads replies until one names a chip or
 * the deadline passes. classify_reply sorts each byte the monitor reads, accepting burn tick and
 * completion bytes only while a handed-over burn is being followed.
 */
#include "monitor/identification.h"

#include <QDeadlineTimer>

#include "link/codes.h"
#include "link/serial_link.h"

std::uint8_t identification_request(bool olva_forced, bool kirn_forced)
{
    // When both kinds are forced, the OLVA request wins because it is tested first.
    if (olva_forced)
        return codes::identify_olva;
    if (kirn_forced)
        return codes::identify_kirn;
    return codes::identify;
}

void send_identification_request(SerialLink& link, std::uint8_t request)
{
    link.write_byte(request);
}

// Outside a followed burn, tick and done bytes count as unrecognised, so stray bytes cannot move
// the progress bar or end a burn.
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

ChipReply identify_chip(SerialLink& link, std::uint8_t request, int bound_ms)
{
    send_identification_request(link, request);
    const QDeadlineTimer deadline(bound_ms);
    // Bytes other than the two presence codes are skipped while time remains; a read that yields
    // nothing ends the wait at once with no chip.
    while (!deadline.hasExpired()) {
        const std::optional<std::uint8_t> byte = link.read();
        if (!byte)
            return ChipReply::none;
        if (*byte == codes::olva_present)
            return ChipReply::olva;
        if (*byte == codes::kirn_present)
            return ChipReply::kirn;
    }
    return ChipReply::none;
}
