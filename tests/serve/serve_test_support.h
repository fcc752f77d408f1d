// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of the line's page and interface share: a record with a
// server over it, an HTTP client (cpp-httplib's), a raw socket for what no
// client library sends, and rows written through the record library.

#include <memory>
#include <string>

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "record/record.h"
#include "serve/line_server.h"
#include "serve/serve_settings.h"

// Bounds short enough for the suite, in the ratios of the shipped ones.
inline ServeSettings fast_serve_settings()
{
    // Starts from a default ServeSettings and overrides only the time bounds and the thread count,
    // so every other field keeps its default.
    ServeSettings s;
    s.page_poll_ms = 250;
    s.shared_answer_ms = 150;
    s.record_wait_ms = 1000;
    s.request_read_bound_ms = 1500;
    s.answer_write_bound_ms = 3000;
    s.linger_bound_ms = 300;
    s.threads = 8;
    return s;
}

// The outcome of one request: answered stays false and status stays -1 when cpp-httplib got no
// response at all, so a test can tell no answer apart from an error status.
struct HttpAnswer {
    bool answered = false;
    int status = -1;
    std::string body;
    httplib::Headers headers;
    // A body that is not a JSON object gives an empty QJsonObject rather than a failure, so checks
    // on its fields simply find nothing.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    std::string header(const std::string& name) const
    {
        // When a header repeats, find takes one match; a missing header gives an empty string,
        // which looks the same as an empty value.
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline HttpAnswer http(int port, const std::string& method, const std::string& path,
                       const httplib::Headers& headers = {}, const std::string& body = {})
{
    // A fresh client on each call, so no connection is reused between requests. The timeouts are
    // in seconds (5 to connect and to write, 10 to read), above the read bound that
    // fast_serve_settings gives the server.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    client.set_write_timeout(5);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    request.body = body;
    // A Content-Type is set only when there is a body, so requests without a body go out without
    // one.
    if (!body.empty())
        request.set_header("Content-Type", "text/plain");
    HttpAnswer answer;
    const httplib::Result result = client.send(request);
    // No result means the transport failed; the answer keeps answered false and status -1.
    if (!result)
        return answer;
    answer.answered = true;
    answer.status = result->status;
    answer.body = result->body;
    answer.headers = result->headers;
    return answer;
}

inline HttpAnswer http_get(int port, const std::string& path, const httplib::Headers& headers = {})
{
    return http(port, "GET", path, headers);
}

// A TCP connection to the server on this machine, for bytes no client library sends.
class RawClient {
public:
    explicit RawClient(int port)
    {
        // The socket is kept even when connect fails, and connected() reports which happened.
        // SOCK_CLOEXEC keeps the descriptor out of the processes the test starts.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    // Copying is deleted because the destructor closes fd_, and two copies would close the same
    // descriptor.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // False once the server no longer takes bytes (it closed or reset).
    bool send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a
            // closed peer into an error return rather than SIGPIPE, which would end the test
            // process.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Whether the server has closed (or reset) the connection within `ms`;
    // what it sent before is in `received`.
    bool closed_within(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        while (timer.elapsed() < ms) {
            pollfd p{fd_, POLLIN, 0};
            // Waits only for what remains of ms, e.g. 600 after 400 of a 1000 ms bound. A poll
            // that times out or is interrupted just loops, and the loop ends once the elapsed time
            // reaches ms.
            if (::poll(&p, 1, static_cast<int>(ms - timer.elapsed())) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // recv gives 0 on an orderly close and a negative value on a reset; both count as
            // closed.
            if (n <= 0)
                return true;
            received.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }
    // The status of the answer received, or -1.
    int status() const
    {
        // Needs at least 12 bytes ("HTTP/1.1 " and three digits) before reading the code; rfind at
        // position 0 checks only the prefix. E.g. "HTTP/1.1 408 Request Timeout" gives 408, while
        // any other protocol version gives -1.
        if (received.rfind("HTTP/1.1 ", 0) != 0 || received.size() < 12)
            return -1;
        return std::atoi(received.substr(9, 3).c_str());
    }

    // Keeps every byte received by closed_within, appended across calls.
    std::string received;

private:
    int fd_ = -1;
    bool connected_ = false;
};

inline RecordRow row_of(const QString& station, const QString& serial, RecordResult result,
                        const QDateTime& time = QDateTime::currentDateTimeUtc(), const QString& command = "burn")
{
    RecordRow r;
    r.run_id = QStringLiteral("run-serve");
    r.time_utc = time;
    r.command = command;
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.serial_number = serial;
    r.chip = QStringLiteral("KIRN");
    r.key_file = QStringLiteral("/keys/line.txt");
    r.key_file_sha256 = QStringLiteral("5e1f00");
    r.result = result;
    // The reason follows the result: burn_not_completed for failed, process_ended for interrupted,
    // empty otherwise. The default time is evaluated again at each call.
    r.reason = result == RecordResult::failed        ? QStringLiteral("burn_not_completed")
               : result == RecordResult::interrupted ? QStringLiteral("process_ended")
                                                     : QString();
    r.duration_ms = 800;
    r.station = station;
    r.operator_name = QStringLiteral("anna");
    r.program_version = QStringLiteral("2.3.0");
    return r;
}

inline RecordRow refused_row(const QString& station, const QString& serial,
                             const QDateTime& time = QDateTime::currentDateTimeUtc())
{
    // A failed row whose reason is no_chip in place of burn_not_completed.
    RecordRow r = row_of(station, serial, RecordResult::failed, time);
    r.reason = QStringLiteral("no_chip");
    return r;
}

inline std::unique_ptr<Record> open_test_record(const QString& target, const RecordSettings& settings = {})
{
    QString error;
    std::unique_ptr<Record> record = Record::open(target, settings, error);
    // Returns null on failure and logs the target only through masked_target.
    if (!record)
        qWarning("cannot open %s: %s", qPrintable(masked_target(target)), qPrintable(error));
    return record;
}

// A record and a server over it on a free port of this machine.
struct Served {
    std::unique_ptr<Record> record;
    // Declared after record, so implicit destruction would remove the server first; the destructor
    // still does this explicitly.
    std::unique_ptr<LineServer> server;

    bool start(const QString& target, const RecordSettings& record_settings = {},
               const ServeSettings& settings = fast_serve_settings(), std::optional<AccessToken> token = {})
    {
        record = open_test_record(target, record_settings);
        if (!record)
            return false;
        ListenAddress address;
        // Port 0 lets the system choose a free port, and port() reads back the one chosen.
        address.port = 0;
        // The server is given *record, so the record must outlive it, which the destructor's order
        // keeps. A false return from start can leave record open with no server, and the
        // destructor copes with either one being null.
        server = std::make_unique<LineServer>(*record, address, std::move(token), settings);
        QString error;
        if (!server->start(error)) {
            qWarning("cannot start the server: %s", qPrintable(error));
            return false;
        }
        return true;
    }
    int port() const { return server->port(); }
    ~Served()
    {
        // Stops and destroys the server before closing the record it reads, then passes close a
        // bound of 10000.
        if (server)
            server->stop();
        server.reset();
        if (record)
            record->close(10000);
    }
};
