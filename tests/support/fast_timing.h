// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/timing.h"

// Short delays so the suite runs in seconds; the ratios of the real ones are kept
// where a test depends on them (a chip's pause outlasts a read timeout).
inline Timing fast_timing()
{
    Timing t;
    t.settle_wait = 40;
    t.port_read_timeout = 250;
    t.gate_read_timeout = 120;
    t.update_read_timeout = 150;
    t.pause_olva = 300;
    t.pause_kirn = 400;
    t.pause_no_answer = 200;
    t.rescan_interval = 40;
    t.take_port_bound = 4000;
    t.reply_bound = 1000;
    t.version_skip_bound = 1000;
    t.tool_run_bound = 60000;
    t.monitor_join_bound = 5000;
    return t;
}
