// SPDX-License-Identifier: GPL-3.0-or-later
#include "program_facts.h"

#include "link/timing.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"

namespace program_facts {

// Reads the bench's facts from the program's own sources: a default-constructed Timing gives the
// millisecond waits, which are turned into seconds, and any chip that is not kirn takes the olva
// value.
double settle_wait_s()
{
    return Timing{}.settle_wait / 1000.0;
}

double monitor_pause_s(Chip chip)
{
    const Timing shipped;
    return (chip == Chip::kirn ? shipped.pause_kirn : shipped.pause_olva) / 1000.0;
}

int line_baud_rate()
{
    return link_baud_rate;
}

QString burn_completed_line(Chip chip)
{
    return burn_completed_text(chip == Chip::kirn ? BurnKind::kirn : BurnKind::olva);
}

} // namespace program_facts
