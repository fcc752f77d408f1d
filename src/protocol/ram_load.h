// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>

class HeldConnection;
class SerialLink;
struct FlowContext;

// The RAM load exchange, in its two halves (the flow looks for its key list
// between them): "e", then replies until "y"; "s", then replies until "v",
// then the 370 switch bytes back to back, returning once they have left the
// host. Each wait for a reply is bounded by `reply_bound_ms` (NoReplyError);
// a failed write or read throws LinkError.
void start_ram_load(SerialLink& link, int reply_bound_ms);
void send_ram_vector(SerialLink& link, const QByteArray& vector, int reply_bound_ms);

enum class RamLoadEnd {
    sent,    // the whole vector left the host
    refused, // no OLVA key list: "e" went out and "y" came, nothing more; the operator has been told
};

// "Прошить" on a held connection: opened where needed, the bar at 0, "e"/"y",
// the key list checked, "s"/"v" and the vector. `keys`: the OLVA key list,
// none when no file ever passed the OLVA check.
RamLoadEnd ram_load_flow(HeldConnection& port, const FlowContext& context, const std::optional<QList<int>>& keys);
