// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/port_steps.h"

#include <QtGlobal>

#include "link/link_error.h"
#include "link/serial_link.h"
#include "production/port_failure.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"
#include "protocol/operator_texts.h"
#include "protocol/version_gate.h"

// Turns each way the version gate can fail into an exception, checked in this order: no verdict is
// a link failure, then no answer, then no report, then an incomplete report, then any verdict but
// compatible; only a compatible report is returned.
VersionReport pass_version_gate(SerialLink& link, const QString& port, const FlowContext& context)
{
    const Timing& timing = context.timing;
    const GateOutcome gate = run_version_gate(link, port, context);
    if (gate.verdict == GateVerdict::none)
        throw LinkError(gate.failure);
    if (!gate.answered)
        throw PortFailure(
            PortReason::no_reply,
            QStringLiteral("no answer to the version request within %1 ms").arg(timing.gate_read_timeout));
    if (!gate.report)
        throw PortFailure(PortReason::no_version_report, report_not_read_text(timing.version_skip_bound));
    const QStringList lines = gate_report_lines(*gate.report);
    // Both refusals carry the report's lines and the report itself, so the record keeps what was
    // refused.
    if (gate.verdict == GateVerdict::incomplete)
        throw PortFailure(PortReason::incomplete_version,
                          QStringLiteral("the programmer's version report is incomplete"), lines, *gate.report);
    if (gate.verdict != GateVerdict::compatible)
        throw PortFailure(PortReason::incompatible_version, gate.message, lines, *gate.report);
    return *gate.report;
}

void burn_and_follow(HeldConnection& port, const FlowContext& context, BurnKind kind, const QList<int>& keys,
                     const BurnSteps& steps, int& ticks)
{
    const Timing& timing = context.timing;
    // The burn flows only ever get true back, so a may_start that objects can stop the burn only
    // by throwing, as Lane::burn_starting does with StopRequested.
    const auto recheck = [&steps] {
        if (steps.may_start)
            steps.may_start();
        return true;
    };
    const BurnStart start = kind == BurnKind::kirn ? kirn_burn_flow(port, context, keys, recheck)
                                                   : olva_burn_flow(port, context, keys, recheck);
    if (start == BurnStart::refused)
        throw PortFailure(PortReason::key_file_rejected, no_file_text());
    if (steps.sent)
        steps.sent();
    BurnProgress bar;
    ticks = 0;
    const BurnEnd end = follow_burn(port.as_is(), kind, timing.burn_follow_bound, [&](int so_far) {
        ticks = so_far;
        // A kirn burn moves the bar by 100 divided by the key count each tick, 25 points for 4
        // keys; the value passed on is capped at 99, so following never shows 100.
        const int shown = kind == BurnKind::kirn ? bar.kirn_tick(100.0 / keys.size()) : bar.olva_tick();
        if (steps.tick)
            steps.tick(so_far, qMin(99, shown));
    });
    // silent means the programmer went quiet for a read timeout mid-burn, and too_long that the
    // whole burn outran burn_follow_bound; that bound is in ms and shown in whole seconds, so
    // 90000 reads as 90 s.
    if (end == BurnEnd::silent)
        throw PortFailure(PortReason::burn_not_completed,
                          QStringLiteral("the programmer stopped reporting the burn after %1 ticks "
                                         "(nothing within %2 ms); the burn is not completed")
                              .arg(ticks)
                              .arg(timing.port_read_timeout));
    if (end == BurnEnd::too_long)
        throw PortFailure(PortReason::burn_not_completed,
                          QStringLiteral("the burn did not complete within %1 s").arg(timing.burn_follow_bound / 1000));
}
