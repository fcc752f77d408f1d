// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/first_version.h"

#include "link/serial_link.h"
#include "monitor/link_state.h"

GateOutcome first_version(LinkState& link, const FlowContext& context)
{
    QString port;
    {
        auto f = link.lock();
        // A forced board kind passes at once as compatible with no exchange; the answered and
        // opened fields keep their defaults.
        if (f->merkan_kirn_iden || f->merkan_olva_iden) {
            GateOutcome passed;
            passed.verdict = GateVerdict::compatible;
            return passed;
        }
        port = f->serport;
    }
    // The port name is copied under the lock, and the lock is released before the exchange; this
    // connection honours the link's stop, so closing interrupts its reads.
    SerialLink own(&link.stop());
    return run_version_gate(own, port, context);
}
