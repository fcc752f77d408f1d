// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// How one postgresql:// URL reaches its server through Qt's PostgreSQL driver.
// The driver builds libpq's key=value string from the connection's host,
// database, user, password and port and appends its connect options; a URL
// given as the database name would be taken for a name. So libpq itself parses
// the URL (every form it knows: several hosts, percent-escapes, query
// parameters such as sslmode), and each parameter is handed on in the place the
// driver has for it. A password left out stays left out: libpq then finds it in
// PGPASSWORD, ~/.pgpass or a service file.
struct PostgresTarget {
    QString host;
    QString dbname;
    QString user;
    QString password;
    int port = -1;
    QString connect_options; // the remaining parameters, key='value' separated by ';'
    QString identity;        // every parameter but secrets, in one order: names this server's spool
};

// Nothing, with libpq's reason in `error`, when libpq refuses the URL or a
// parameter cannot pass through the driver. `connect_timeout_s` is used when
// the URL names none.
std::optional<PostgresTarget> parse_postgres_target(const QString& url, int connect_timeout_s, QString& error);
