// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A server that takes a PostgreSQL client's login and then never answers
// again, as a frozen database host does: the connection is open, its kernel
// acknowledges every byte, and nothing comes back. It speaks just enough of
// the protocol's start-up for libpq to report the connection made.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

class SilentPostgresServer {
public:
    SilentPostgresServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~SilentPostgresServer()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int client : clients_)
            ::close(client);
        if (listener_ >= 0)
            ::close(listener_);
    }

    bool listening() const { return port_ != 0; }
    // A URL libpq takes, without TLS (the server would refuse it anyway).
    QString url() const
    {
        return QStringLiteral("postgresql://vostrel@127.0.0.1:%1/line?sslmode=disable&gssencmode=disable").arg(port_);
    }
    // Clients that logged in and have been waiting for an answer since.
    int logged_in() const { return logged_in_.load(); }

private:
    static void put_int32(QByteArray& out, std::uint32_t value)
    {
        const std::uint32_t network = htonl(value);
        out.append(reinterpret_cast<const char*>(&network), 4);
    }

    // One message of the start-up: its 4-byte length, then the rest.
    static bool read_startup(int client, QByteArray& message)
    {
        std::uint32_t length = 0;
        if (!read_exactly(client, reinterpret_cast<char*>(&length), 4))
            return false;
        length = ntohl(length);
        if (length < 8 || length > 10000)
            return false;
        message.resize(static_cast<int>(length - 4));
        return read_exactly(client, message.data(), length - 4);
    }

    static bool read_exactly(int client, char* into, std::size_t size)
    {
        std::size_t got = 0;
        while (got < size) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t n = ::read(client, into + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    void log_in(int client)
    {
        QByteArray message;
        for (;;) {
            if (!read_startup(client, message) || message.size() < 4)
                return;
            std::uint32_t code = 0;
            std::memcpy(&code, message.constData(), 4);
            code = ntohl(code);
            // A request for TLS or GSS encryption: declined, and the start-up follows.
            if (code == 80877103 || code == 80877104) {
                if (::write(client, "N", 1) != 1)
                    return;
                continue;
            }
            break;
        }
        QByteArray reply;
        reply.append('R'); // authentication done
        put_int32(reply, 8);
        put_int32(reply, 0);
        for (const char* parameter : {"server_version\0"
                                      "15.0",
                                      "client_encoding\0"
                                      "UTF8",
                                      "standard_conforming_strings\0"
                                      "on",
                                      "DateStyle\0"
                                      "ISO, MDY"}) {
            const QByteArray name(parameter);
            const QByteArray value(parameter + name.size() + 1);
            reply.append('S');
            put_int32(reply, static_cast<std::uint32_t>(4 + name.size() + 1 + value.size() + 1));
            reply.append(name).append('\0').append(value).append('\0');
        }
        reply.append('K'); // the key a cancel would need
        put_int32(reply, 12);
        put_int32(reply, 4242);
        put_int32(reply, 1);
        reply.append('Z'); // ready for a query, which is never answered
        put_int32(reply, 5);
        reply.append('I');
        if (::write(client, reply.constData(), static_cast<std::size_t>(reply.size())) == reply.size())
            ++logged_in_;
    }

    void serve()
    {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clients_.push_back(client);
            }
            log_in(client);
            // What the client asks next is read by the kernel and left there.
        }
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> logged_in_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::thread thread_;
};
