// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "protocol/chip_kinds.h"

class HeldConnection;
class SerialLink;
struct FlowContext;

// The opening exchange of a KIRN burn: "l", replies until "o" (`on_read` sees
// each read's result), each key one write of its own, then "q".
void burn_kirn_exchange(SerialLink& link, const QList<int>& keys, int reply_bound_ms,
                        const std::function<void(std::optional<std::uint8_t>)>& on_read = nullptr);

// The opening exchange of an OLVA burn: "z", replies until "k", "s", replies
// until "v", then the switch vector, each byte one write of its own.
void burn_olva_exchange(SerialLink& link, const QByteArray& vector, int reply_bound_ms);

enum class BurnStart {
    sent,    // the programmer has the keys or the vector and burns by itself
    refused, // nothing was sent; the operator has been told why
};

// Runs once the connection is open and the bar at 0, before anything is
// sent: false refuses the burn, having said why (the window checks that the
// chip on the board is still the kind it is burning for).
using BurnRecheck = std::function<bool()>;

// Runs once every check has passed, just before the burn's first byte: false
// holds the burn back with nothing sent, having said why (the window's record
// could not begin the burn's row).
using BeforeFirstByte = std::function<bool()>;

// "Прожечь" up to the point where the programmer burns by itself: the
// connection opened where needed, the bar at 0, the key list checked, the
// opening exchange. `keys` is the kind's key list, none when no file ever
// passed its check.
BurnStart kirn_burn_flow(HeldConnection& port, const FlowContext& context, const std::optional<QList<int>>& keys,
                         const BurnRecheck& recheck = nullptr, const BeforeFirstByte& before_first_byte = nullptr);
// The same for an OLVA chip: its switch vector, and the bar at 26 once sent.
BurnStart olva_burn_flow(HeldConnection& port, const FlowContext& context, const std::optional<QList<int>>& keys,
                         const BurnRecheck& recheck = nullptr, const BeforeFirstByte& before_first_byte = nullptr);

// The window's bar while a burn is followed. A KIRN tick shows the count
// before its own share is added; an OLVA tick adds 2 and shows 26 plus the
// count. The count carries over to the next burn unless the completion byte
// resets it.
class BurnProgress {
public:
    // The value the bar shows for this tick (it ignores values above 100).
    int kirn_tick(double share)
    {
        const double shown = count_;
        count_ += share;
        return static_cast<int>(shown);
    }
    int olva_tick()
    {
        count_ += 2;
        return static_cast<int>(26 + count_);
    }
    void reset() { count_ = 0; }

private:
    double count_ = 0;
};

// The byte meanings of a burn's reports, as a trace shows them.
QString burn_report_meaning(BurnKind kind, std::uint8_t byte);

enum class BurnEnd {
    completed, // the completion byte came
    silent,    // a read gave nothing: the programmer stopped reporting
    too_long,  // the bound passed first
};

// Follows a burn the programmer runs by itself: reads its ticks ("p" or "g")
// until its completion byte ("q" or "u"), passing over other bytes. `on_tick`
// sees the count of ticks so far. Throws LinkError when the connection fails.
BurnEnd follow_burn(SerialLink& link, BurnKind kind, int bound_ms, const std::function<void(int ticks)>& on_tick);
