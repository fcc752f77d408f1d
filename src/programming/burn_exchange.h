#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>

class SerialLink;

// The opening exchange of a KIRN burn: "l", replies until "o" (`on_read` sees
// each read's result), each key one write of its own, then "q".
void burn_kirn_exchange(SerialLink& link, const QList<int>& keys, int reply_bound_ms,
                        const std::function<void(std::optional<std::uint8_t>)>& on_read = nullptr);

// The opening exchange of an OLVA burn: "z", replies until "k", "s", replies
// until "v", then the switch vector, each byte one write of its own.
void burn_olva_exchange(SerialLink& link, const QByteArray& vector, int reply_bound_ms);

enum class BurnKind { olva, kirn };

enum class BurnEnd {
    completed, // the completion byte came
    silent,    // a read gave nothing: the programmer stopped reporting
    too_long,  // the bound passed first
};

// Follows a burn the programmer runs by itself: reads its ticks ("p" or "g")
// until its completion byte ("q" or "u"), passing over other bytes. `on_tick`
// sees the count of ticks so far. Throws LinkError when the connection fails.
BurnEnd follow_burn(SerialLink& link, BurnKind kind, int bound_ms, const std::function<void(int ticks)>& on_tick);
