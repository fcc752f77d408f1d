// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every fixed delay of the program in one place. The shipped program always
// uses these defaults; tests pass shorter ones to keep the suite fast.
struct Timing {
    // Waits of the programmer link, in milliseconds.
    int settle_wait = 2000;         // after every open or reopen, before the first write
    int port_read_timeout = 2000;   // the monitor's port connection
    int gate_read_timeout = 1000;   // the version gate's own connection
    int update_read_timeout = 1000; // the firmware update's connection

    // Pauses of the monitor, during which the port is lent to commands.
    int pause_olva = 3000;
    int pause_kirn = 4000;
    int pause_no_answer = 2000;
    // A rescan with no port, several ports and no choice, or a vanished port
    // would otherwise spin a core while nobody is at the bench.
    int rescan_interval = 300;

    // Bounds where the programmer or the monitor could keep a command waiting for good.
    int take_port_bound = 20000; // the monitor lends the port at least every ~6 s while a chip answers
    int reply_bound = 10000;     // an awaited acknowledgement ("y", "v", "o", "k", "a")
    // Leading "V" / 0x00 bytes are passed over before a version report for this
    // long: bounded by time, not count, as a programmer may send thousands in a second.
    int version_skip_bound = 3000;
    int tool_run_bound = 180000;   // one avrdude run
    int monitor_join_bound = 5000; // closing the window waits this long for the monitor thread
    // A burn followed without the monitor (command-line tool): ticks and the
    // completion byte must come within this, on top of the read timeout per byte.
    int burn_follow_bound = 300000;

    // The production record: how long a busy database (a lock, a server) is
    // waited for, and how often a lost server is tried again while rows spool.
    int record_busy_bound = 10000;
    int record_reconnect_interval = 5000;
    // A run stopped at once (a second Ctrl+C) waits no longer than this for
    // the record: a row it cannot write by then is left as it stands.
    int record_stop_grace = 2000;

    // The production mode (burn --auto). A programmer with no chip answers
    // nothing, so each identification request waits this long for an answer
    // and the next goes out when it is over: a chip put in is noticed within
    // about this, and the programmer never has more than one request to answer.
    int production_poll = 250;
    // With no reply at all for this long, the programmer is asked for its
    // version report, so that a programmer that stopped answering is told
    // apart from an empty socket.
    int production_liveness = 5000;
    // A programmer lost is looked for again after this, doubling up to the longest.
    int production_reopen_first = 200;
    int production_reopen_longest = 5000;
    // A quota's count takes a begun, unfinished burn row for one still under
    // way only this long after its chip was seated (a burn is followed for
    // burn_follow_bound at most); an older one is a dead run's.
    int quota_live_bound = 600000;

    // The station window's line bar is worked out again this often between
    // lane events: chips per hour move with the clock, and rows leave the
    // record's spool on their own.
    int station_bar_refresh = 5000;
    // The station's lanes start once its tiles are on the screen, so that
    // their threads leave the first frame alone; a window that is not shown
    // (on another desktop, minimized) starts them after this all the same.
    int station_unseen_start = 1000;
};
