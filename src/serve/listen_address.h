// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>

// Where the line's page and interface listen.
struct ListenAddress {
    QString host = QStringLiteral("127.0.0.1"); // a numeric IPv4 or IPv6 address
    int port = 8080;                            // 0: any free port
    bool loopback = true;                       // only this machine can reach it

    // "http://127.0.0.1:8080/", "http://[::1]:8080/", with `port` in place of the port.
    QString url(int port) const;
};

// ADDRESS:PORT as --listen takes it: 127.0.0.1:8080, 0.0.0.0:8080,
// [::1]:8080, [::]:8080; a port from 0 to 65535. Names are refused: whether
// a name is loopback depends on a lookup that can change. Nothing, with the
// reason in `error`, for anything else.
std::optional<ListenAddress> parse_listen_address(const QString& text, QString& error);
