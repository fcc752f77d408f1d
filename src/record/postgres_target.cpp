// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/postgres_target.h"

#include <map>

#include <libpq-fe.h>

namespace {

// libpq's key=value quoting: the value in single quotes, backslash before ' and \.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

std::optional<PostgresTarget> parse_postgres_target(const QString& url, int connect_timeout_s, QString& error)
{
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &message);
    if (!options) {
        error = message ? QString::fromUtf8(message).simplified() : QStringLiteral("libpq cannot parse it");
        PQfreemem(message);
        return std::nullopt;
    }
    std::map<QString, QString> given; // every parameter the URL sets
    std::map<QString, bool> secret;   // libpq marks passwords with the display character '*'
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString key = QString::fromUtf8(o->keyword);
        given[key] = QString::fromUtf8(o->val);
        secret[key] = o->dispchar && o->dispchar[0] == '*';
    }
    PQconninfoFree(options);

    // How the connection behaves, not where it goes: a value the URL gives
    // wins. A server whose network went away without a word (a cable pulled,
    // a host that died) is noticed by TCP within about the connect timeout,
    // so that rows go to the spool instead of waiting for it.
    const std::map<QString, QString> tuning{
        {QStringLiteral("connect_timeout"), QString::number(connect_timeout_s)},
        {QStringLiteral("fallback_application_name"), QStringLiteral("vostrel")},
        {QStringLiteral("keepalives"), QStringLiteral("1")},
        {QStringLiteral("keepalives_idle"), QString::number(connect_timeout_s)},
        {QStringLiteral("keepalives_interval"), QStringLiteral("2")},
        {QStringLiteral("keepalives_count"), QStringLiteral("3")},
        {QStringLiteral("tcp_user_timeout"), QString::number(connect_timeout_s * 1000)},
        // The driver's own first statements, before ours set it again, end on
        // the server's side too.
        {QStringLiteral("options"), QStringLiteral("-c statement_timeout=%1").arg(connect_timeout_s * 1000)},
    };
    for (const auto& [key, value] : tuning)
        given.emplace(key, value);

    PostgresTarget t;
    QStringList rest;
    QStringList identity;
    for (const auto& [key, value] : given) {
        if (!secret[key] && !tuning.count(key))
            identity << key + QLatin1Char('=') + quoted(value);
        if (key == QLatin1String("host")) {
            t.host = value;
            continue;
        }
        if (key == QLatin1String("dbname")) {
            t.dbname = value;
            continue;
        }
        if (key == QLatin1String("user")) {
            t.user = value;
            continue;
        }
        if (key == QLatin1String("password")) {
            t.password = value;
            continue;
        }
        if (key == QLatin1String("port")) {
            // One port number; a list for several hosts goes on as an option.
            bool single = false;
            const int port = value.toInt(&single);
            if (single) {
                t.port = port;
                continue;
            }
        }
        // The driver turns every ';' of its options into a blank, quoted or not.
        if (value.contains(QLatin1Char(';'))) {
            error =
                QStringLiteral("its parameter %1 holds a ';', which Qt's PostgreSQL driver cannot pass on").arg(key);
            return std::nullopt;
        }
        rest << key + QLatin1Char('=') + quoted(value);
    }
    t.connect_options = rest.join(QLatin1Char(';'));
    t.identity = identity.join(QLatin1Char(' '));
    return t;
}
