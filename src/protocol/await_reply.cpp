// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/await_reply.h"

#include <QDeadlineTimer>

#include "link/serial_link.h"

QString no_reply_text(std::uint8_t expected)
{
    // QChar(expected) shows the byte as the Latin-1 character of that value.
    return QStringLiteral("программатор не ответил вовремя (ожидался байт «%1»)").arg(QChar(expected));
}

void await_reply(SerialLink& link, std::uint8_t expected, const QString& expected_meaning, int bound_ms,
                 const std::function<void(std::optional<std::uint8_t>)>& on_read)
{
    const QDeadlineTimer deadline(bound_ms);
    // Only the expected byte gets a meaning for link.read; every other byte gets an empty string.
    const auto meaning = [&](std::uint8_t byte) { return byte == expected ? expected_meaning : QString(); };
    while (true) {
        const std::optional<std::uint8_t> byte = link.read(meaning);
        if (on_read)
            on_read(byte);
        if (byte == expected)
            return;
        // The deadline is checked only after a read that did not bring the expected byte, so a
        // byte that arrives as the bound passes still counts, and the total wait can exceed
        // bound_ms by the length of the last read.
        if (deadline.hasExpired())
            throw NoReplyError(no_reply_text(expected));
    }
}
