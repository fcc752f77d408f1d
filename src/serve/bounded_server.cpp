// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/bounded_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A connection as the library reads and writes it: reads stop at the
// request's deadline and at its byte budget, writes at the answer's deadline.
// At the budget the request ends as if the client had closed, so that the
// library answers what it has (414 for a line too long, 400 otherwise).
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(socket_t sock, const ServeSettings& settings)
        : sock_(sock), settings_(settings),
          deadline_(Clock::now() + std::chrono::milliseconds(settings.request_read_bound_ms))
    {
    }

    bool is_readable() const override { return pos_ < end_ || ready(POLLIN); }
    bool is_writable() const override { return ready(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (pos_ == end_) {
            if (used_ >= settings_.request_head_bytes)
                return 0;
            if (!ready(POLLIN))
                return -1;
            const ssize_t n = ::recv(sock_, buffer_, std::min(sizeof buffer_, settings_.request_head_bytes - used_), 0);
            if (n <= 0)
                return n;
            used_ += static_cast<size_t>(n);
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!writing_) {
            // The request is read: from now on the answer's own bound.
            writing_ = true;
            deadline_ = Clock::now() + std::chrono::milliseconds(settings_.answer_write_bound_ms);
        }
        for (;;) {
            if (!ready(POLLOUT))
                return -1;
            const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Waits for `events` until the deadline.
    bool ready(short events) const
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{sock_, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    void address_of(int (*which)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        char host[NI_MAXHOST] = {};
        char service[NI_MAXSERV] = {};
        if (which(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                          NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return;
        ip = host;
        port = std::atoi(service);
    }

    const socket_t sock_;
    const ServeSettings& settings_;
    Clock::time_point deadline_;
    bool writing_ = false;
    size_t used_ = 0;
    char buffer_[4096];
    size_t pos_ = 0;
    size_t end_ = 0;
};

// Reads and drops what the client still sends, until it closes or the bound:
// closing with unread bytes would reset the connection, and the client could
// lose the answer it has not read yet.
void drain_before_close(socket_t sock, int bound_ms)
{
    ::shutdown(sock, SHUT_WR);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(bound_ms);
    char sink[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return;
        pollfd p{sock, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) <= 0)
            return;
    }
}

} // namespace

BoundedServer::BoundedServer(const ServeSettings& settings) : settings_(settings)
{
    const size_t threads = static_cast<size_t>(std::max(1, settings.threads));
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    set_keep_alive_max_count(1);
    // A read-only interface takes no body at all.
    set_payload_max_length(0);
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

int BoundedServer::bind(const std::string& host, int port)
{
    if (port == 0)
        return bind_to_any_port(host);
    return bind_to_port(host, port) ? port : -1;
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    bool answered = false;
    if (svr_sock_ != INVALID_SOCKET) {
        BoundedStream stream(sock, settings_);
        bool closed = false;
        answered = process_request(stream, true, closed, nullptr);
    }
    drain_before_close(sock, settings_.linger_bound_ms);
    ::close(sock);
    return answered;
}
