// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// Every fixed delay and bound of the line's page and interface, in one
// place. The shipped program always uses these defaults; tests pass shorter
// ones.
struct ServeSettings {
    // How often the page asks for news: a new row shows within about this
    // plus shared_answer_ms.
    int page_poll_ms = 1000;
    // An answer of the record is given to every client that asks within this
    // long of it, so that the record is asked at most once in that time,
    // however many clients poll.
    int shared_answer_ms = 500;
    // How long a request waits for its turn at the record (one question at a
    // time goes to it) before it is answered 503.
    int record_wait_ms = 3000;
    // A station that had rows and has had none for this long is quiet.
    int quiet_after_ms = 10 * 60 * 1000;

    // A request's line and headers must have come within this of its first
    // byte, and its answer must have been taken within answer_write_bound_ms:
    // a client that sends or reads a byte a second is dropped, not waited on.
    int request_read_bound_ms = 5000;
    int answer_write_bound_ms = 10000;
    // After its answer, what a client still sends (a body of a refused
    // method) is read and dropped for at most this, so that closing the
    // connection does not reset the answer before the client has it.
    int linger_bound_ms = 1000;
    // What a request's line and headers may hold together. The library
    // itself answers a request line over 8 KiB with 414.
    std::size_t request_head_bytes = 16 * 1024;
    // The threads that answer requests, one request each at a time.
    int threads = 16;

    // The most rows one request of /api/rows returns.
    int rows_per_request = 1000;
};
