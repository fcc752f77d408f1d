// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

QString ListenAddress::url(int bound_port) const
{
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("http://%1:%2/").arg(shown).arg(bound_port);
}

std::optional<ListenAddress> parse_listen_address(const QString& text, QString& error)
{
    const QString form = QStringLiteral(
        "--listen takes ADDRESS:PORT with a numeric address (127.0.0.1:8080, 0.0.0.0:8080, [::1]:8080), not '%1'");
    // The last colon splits host from port, so "[::1]:8080" gives host "[::1]" and port "8080"; no
    // colon, or a colon first as in ":8080", is refused.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        error = form.arg(text);
        return std::nullopt;
    }
    QString host = text.left(colon);
    const QString port_text = text.mid(colon + 1);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    // At most five digits and nothing else: "99999" passes here and is refused by the range check,
    // while "" or "8o80" gives -1.
    bool number = !port_text.isEmpty() && port_text.size() <= 5;
    for (const QChar c : port_text)
        number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int port = number ? port_text.toInt() : -1;
    if (port < 0 || port > 65535) {
        error = QStringLiteral("--listen needs a port from 0 to 65535, not '%1'").arg(port_text);
        return std::nullopt;
    }
    ListenAddress address;
    address.port = port;
    const QByteArray bytes = host.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    // An IPv6 address must be bracketed and an IPv4 one must not, so an unbracketed "::1:8080"
    // fails both and is refused.
    if (!bracketed && ::inet_pton(AF_INET, bytes.constData(), &v4) == 1) {
        address.host = host;
        address.loopback = (ntohl(v4.s_addr) >> 24) == 127;
    } else if (bracketed && ::inet_pton(AF_INET6, bytes.constData(), &v6) == 1) {
        address.host = host;
        const bool mapped_v4 = IN6_IS_ADDR_V4MAPPED(&v6);
        address.loopback = IN6_IS_ADDR_LOOPBACK(&v6) || (mapped_v4 && v6.s6_addr[12] == 127);
    } else {
        error = form.arg(text);
        return std::nullopt;
    }
    return address;
}
