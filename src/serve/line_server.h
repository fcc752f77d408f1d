// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QString>

#include "serve/access_token.h"
#include "serve/bounded_server.h"
#include "serve/line_answers.h"
#include "serve/listen_address.h"
#include "serve/page_files.h"
#include "serve/serve_settings.h"

class Record;

// The line's page and its JSON interface over a record, read-only, on a
// thread of its own and the library's threads for the requests:
//   /                 the page (with /page.js and /page.css)
//   /api/summary      what `record summary --json` gives (since, until, station; today by default)
//   /api/stations     a card per station, its programmers, the lots
//   /api/rows         rows after an id (since, limit) or the newest (last)
// GET and HEAD only (405 otherwise), no body (413), no path with "..", no
// cookies; every answer carries a Content-Security-Policy that lets the page
// run its own script and nothing else, and X-Content-Type-Options: nosniff.
// With a token, /api/ answers 401 and nothing else to a request without it;
// the page's own files hold no data and need none.
class LineServer {
public:
    LineServer(Record& record, const ListenAddress& address, std::optional<AccessToken> token,
               const ServeSettings& settings = {});
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Binds the address and starts answering. False, with the reason in
    // `error`, when the address cannot be bound.
    bool start(QString& error);
    // Stops taking connections and waits for the requests under way (each
    // bounded by the settings and the record's own bounds).
    void stop();

    int port() const { return port_; }
    QString url() const { return address_.url(port_); }

private:
    void route();

    const ListenAddress address_;
    const std::optional<AccessToken> token_;
    const ServeSettings settings_;
    const std::vector<PageFile> files_;
    LineAnswers answers_;
    BoundedServer server_;
    std::thread listener_;
    int port_ = -1;
};
