// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "protocol/burn.h"
#include "protocol/version_report.h"

class HeldConnection;
class SerialLink;
struct FlowContext;
struct Timing;

// Steps that vostrel-cli's commands and its production mode run alike on a
// port's own connection. Each throws PortFailure when the programmer refuses
// or fails, LinkError when the port fails, StopRequested when told to stop.

// The version gate on `link`, opened on `port` and closed after it. Returns
// the report when it passed; the gate's own lines go with a refusal.
VersionReport pass_version_gate(SerialLink& link, const QString& port, const FlowContext& context);

// What a burn tells its caller as it goes.
struct BurnSteps {
    std::function<void()> may_start;              // just before the first byte; may throw to send nothing
    std::function<void()> sent;                   // the opening exchange is over; the programmer burns
    std::function<void(int ticks, int bar)> tick; // the ticks so far and the window's bar, never 100 before the end
};

// A burn on the held connection: the opening exchange, then the programmer's
// ticks to its completion byte; `ticks` counts them.
void burn_and_follow(HeldConnection& port, const FlowContext& context, BurnKind kind, const QList<int>& keys,
                     const BurnSteps& steps, int& ticks);
