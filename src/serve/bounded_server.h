// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <httplib.h>

#include "serve/serve_settings.h"

// cpp-httplib's server with a bound on every connection. The library (0.11,
// as Debian builds it) waits its read timeout for each byte anew and takes
// any number of header lines, so a client that sends a byte a second, or
// header lines without end, would hold a thread (and memory) for ever. Here
// each connection carries one request: its line and headers must come within
// a deadline and a byte budget, its answer must be taken within another
// deadline, and the connection is closed after it, so that no idle client
// holds a thread between requests. The library still reads, routes and
// answers the request; this class only decides when the connection ends.
class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(const ServeSettings& settings);

    // Binds `host` (a numeric address) and `port` (0: any free port), with
    // SO_REUSEADDR and without SO_REUSEPORT, so that a second server on the
    // same port is refused rather than sharing it. The port bound, or -1.
    int bind(const std::string& host, int port);

private:
    // The library's own hook for the life of a connection (its TLS server
    // takes it the same way).
    bool process_and_close_socket(socket_t sock) override;

    const ServeSettings settings_;
};
