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

    if (!given.count(QStringLiteral("connect_timeout")))
        given[QStringLiteral("connect_timeout")] = QString::number(connect_timeout_s);
    if (!given.count(QStringLiteral("fallback_application_name")))
        given[QStringLiteral("fallback_application_name")] = QStringLiteral("vostrel");

    PostgresTarget t;
    QStringList rest;
    QStringList identity;
    for (const auto& [key, value] : given) {
        if (!secret[key] && key != QLatin1String("connect_timeout") &&
            key != QLatin1String("fallback_application_name"))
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
