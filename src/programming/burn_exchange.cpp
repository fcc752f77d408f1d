/*
 * Drives the host's side of a burn over a serial link. Each opening exchange sends a command byte,
 * waits for its ready reply and then sends the keys or the switch vector. follow_burn then reads
 * what the programmer reports while it burns on its own, counting ticks until the completion byte,
 * a silent read or the bound.
 */
#include "programming/burn_exchange.h"

#include <QDeadlineTimer>

#include "link/await_reply.h"
#include "link/codes.h"
#include "link/serial_link.h"

void burn_kirn_exchange(SerialLink& link, const QList<int>& keys, int reply_bound_ms,
                        const std::function<void(std::optional<std::uint8_t>)>& on_read)
{
    link.write_byte(codes::kirn_burn);
    await_reply(link, codes::kirn_burn_ready, reply_bound_ms, on_read);
    QByteArray bytes;
    bytes.reserve(keys.size());
    for (int key : keys)
        bytes.append(static_cast<char>(key));
    // The end marker goes in the same batch as the keys; a key outside 0 to 255 keeps only its low
    // byte through the char cast.
    bytes.append(static_cast<char>(codes::kirn_keys_end));
    link.write_each(bytes);
}

void burn_olva_exchange(SerialLink& link, const QByteArray& vector, int reply_bound_ms)
{
    link.write_byte(codes::olva_burn);
    await_reply(link, codes::olva_burn_ready, reply_bound_ms);
    // The vector goes only after a second handshake, answering the switch command.
    link.write_byte(codes::switch_vector);
    await_reply(link, codes::vector_ready, reply_bound_ms);
    link.write_each(vector);
}

BurnEnd follow_burn(SerialLink& link, BurnKind kind, int bound_ms, const std::function<void(int ticks)>& on_tick)
{
    const std::uint8_t tick = kind == BurnKind::olva ? codes::olva_tick : codes::kirn_tick;
    const std::uint8_t done = kind == BurnKind::olva ? codes::olva_done : codes::kirn_done;
    // The bound is checked only between reads, so a slow read can overrun it by its own wait.
    const QDeadlineTimer deadline(bound_ms);
    int ticks = 0;
    while (!deadline.hasExpired()) {
        const std::optional<std::uint8_t> byte = link.read();
        if (!byte)
            return BurnEnd::silent;
        if (*byte == done)
            return BurnEnd::completed;
        // Any byte that is neither a tick nor the completion byte is passed over without ending
        // the loop.
        if (*byte == tick && on_tick)
            on_tick(++ticks);
    }
    return BurnEnd::too_long;
}
