// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/hand_over.h"

#include "link/link_error.h"
#include "monitor/link_state.h"

bool take_port(LinkState& link, int bound_ms)
{
    bool taken = false;
    // The condition runs under the lock, so testing the port and marking it held are one step, and
    // two commands can never both take it. A stop ends the wait with nothing taken.
    link.wait_until(
        [&taken](LinkFields& f) {
            if (f.stop_requested)
                return true;
            if (f.com_en || f.held)
                return false;
            f.held = true;
            taken = true;
            return true;
        },
        bound_ms);
    return taken;
}

void open_port(LinkState& link, int settle_ms)
{
    SerialLink& serg = link.serg();
    if (serg.is_open())
        return;
    serg.reopen();
    // sleep_for returns false when the program closes during the settle wait.
    if (!link.stop().sleep_for(settle_ms))
        throw StopRequested();
}

void return_port(LinkState& link, ReturnForm form)
{
    // The connection is closed before the lock is taken.
    if (form == ReturnForm::closing)
        link.serg().close();
    auto f = link.lock();
    if (form == ReturnForm::closing)
        f->state = true;
    else
        f->burn_handed_over = true;
    // Once the monitor has ended, com_en stays false.
    if (!f->monitor_ended)
        f->com_en = true;
    f->held = false;
}

void release_port(LinkState& link)
{
    link.lock()->held = false;
}
