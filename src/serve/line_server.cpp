// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/line_server.h"

#include <cerrno>
#include <cstring>

#include "record/query_time.h"
#include "record/record.h"
#include "serve/query_values.h"

namespace {

using Request = httplib::Request;
using Response = httplib::Response;
using Handled = httplib::Server::HandlerResponse;

// The page runs its own script and style and talks to its own server, and
// nothing else: no inline script, no other origin, no frame around it.
const char* const content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Ids the JSON carries exactly.
constexpr qint64 largest_id = qint64(1) << 53;

// Every JSON answer, error or not, goes out through here, so the status and the body's content
// type are set in one place.
void answer_with(Response& response, const Answer& answer)
{
    response.status = answer.status;
    response.set_content(answer.body.constData(), static_cast<size_t>(answer.body.size()), "application/json");
}

void bad_request(Response& response, const QString& why)
{
    answer_with(response, error_answer(400, why));
}

// A request counts as carrying a body when it declares a Transfer-Encoding or any Content-Length
// other than "0"; a request with neither header has none.
bool has_body(const Request& request)
{
    const std::string length = request.get_header_value("Content-Length");
    return request.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
}

} // namespace

LineServer::LineServer(Record& record, const ListenAddress& address, std::optional<AccessToken> token,
                       const ServeSettings& settings)
    : address_(address), token_(std::move(token)), settings_(settings), files_(page_files()),
      answers_(record, settings), server_(settings)
{
    route();
}

LineServer::~LineServer()
{
    stop();
}

bool LineServer::start(QString& error)
{
    // errno is cleared first so that a reason is reported only when the failed bind itself set
    // one; otherwise the message ends after the port.
    errno = 0;
    // bind gives the port actually bound, which is how port 0 becomes a real free port for url(),
    // and a negative value on failure.
    port_ = server_.bind(address_.host.toStdString(), address_.port);
    if (port_ < 0) {
        const int why = errno;
        error = QStringLiteral("cannot listen on %1:%2%3")
                    .arg(address_.host)
                    .arg(address_.port)
                    .arg(why ? QStringLiteral(": ") + QString::fromLocal8Bit(strerror(why)) : QString());
        return false;
    }
    // Binding is done on the caller's thread so that a failure can be returned here; only the
    // listening loop moves to the listener thread.
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
}

void LineServer::stop()
{
    // Nothing to stop when start never succeeded or stop already ran, which also makes the
    // destructor's call harmless.
    if (!listener_.joinable())
        return;
    // server_.stop ends the listening loop and join then waits for it, so the thread never
    // outlives the server or the answers it uses.
    server_.stop();
    listener_.join();
}

void LineServer::route()
{
    // As default headers these go on every answer, the refusals of the pre-routing handler
    // included.
    server_.set_default_headers({{"Content-Security-Policy", content_security_policy},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"Cache-Control", "no-store"}});
    // Runs before any route, and the checks go in order: a POST with a body is answered 405, not
    // 413, and a request without the token never reaches the record.
    server_.set_pre_routing_handler([this](const Request& request, Response& response) {
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            return Handled::Handled;
        }
        if (has_body(request)) {
            response.status = 413;
            return Handled::Handled;
        }
        // Any path holding "..", such as "/../x", is answered 404 before it can match a route.
        if (request.path.find("..") != std::string::npos) {
            response.status = 404;
            return Handled::Handled;
        }
        // rfind at position 0 is a prefix test: only paths under /api/ need the token, and the
        // page's files are served without it.
        if (token_ && request.path.rfind("/api/", 0) == 0 &&
            !token_->accepts(request.get_header_value("Authorization"))) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer");
            return Handled::Handled;
        }
        return Handled::Unhandled;
    });
    for (const PageFile& file : files_) {
        // The library takes a path as a regular expression.
        QString pattern = QString::fromStdString(file.path);
        // "/page.js" becomes "/page\\.js", so the dot matches only a dot and not any character.
        pattern.replace(QLatin1Char('.'), QStringLiteral("\\."));
        // Capturing the file by reference holds because files_ is a const member that lives as
        // long as the server.
        server_.Get(pattern.toStdString(), [&file](const Request&, Response& response) {
            response.set_content(file.content, file.content_type.c_str());
        });
    }
    server_.Get("/api/summary", [this](const Request& request, Response& response) {
        if (const std::optional<QString> fault = query_fault(request.params, {"since", "until", "station"}))
            return bad_request(response, *fault);
        SummaryQuestion question;
        // Without since, the summary covers from the start of today in UTC; without until it has
        // no end.
        question.since_utc = start_of_today_utc();
        if (request.has_param("since")) {
            question.since_utc = query_time(QString::fromStdString(request.get_param_value("since")), false);
            if (!question.since_utc.isValid())
                return bad_request(
                    response, QStringLiteral("since takes a date or a date and time (2026-12-15, 2026-12-15T08:00)"));
        }
        if (request.has_param("until")) {
            question.until_utc = query_time(QString::fromStdString(request.get_param_value("until")), true);
            if (!question.until_utc.isValid())
                return bad_request(
                    response, QStringLiteral("until takes a date or a date and time (2026-12-15, 2026-12-15T18:00)"));
            // The order is checked only when until is given, since until stays invalid otherwise.
            if (question.since_utc >= question.until_utc)
                return bad_request(response, QStringLiteral("since must come before until"));
        }
        if (request.has_param("station")) {
            question.station = QString::fromStdString(request.get_param_value("station"));
            // "station=" with an empty value is refused, not read as every station.
            if (question.station.isEmpty())
                return bad_request(response, QStringLiteral("station needs a name"));
        }
        answer_with(response, answers_.summary(question));
    });
    server_.Get("/api/stations", [this](const Request& request, Response& response) {
        if (const std::optional<QString> fault = query_fault(request.params, {}))
            return bad_request(response, *fault);
        answer_with(response, answers_.stations());
    });
    server_.Get("/api/rows", [this](const Request& request, Response& response) {
        if (const std::optional<QString> fault = query_fault(request.params, {"since", "limit", "last"}))
            return bad_request(response, *fault);
        const qint64 most = settings_.rows_per_request;
        if (request.has_param("last")) {
            // last asks for the newest rows, so it cannot be mixed with the paging values since
            // and limit.
            if (request.has_param("since") || request.has_param("limit"))
                return bad_request(response, QStringLiteral("last takes neither since nor limit"));
            const std::optional<qint64> last = whole_number(request.get_param_value("last"), 1, most);
            if (!last)
                return bad_request(response, QStringLiteral("last is a number of rows from 1 to %1").arg(most));
            return answer_with(response, answers_.newest_rows(static_cast<int>(*last)));
        }
        // Without since, paging starts from id 0, that is from the first row.
        std::optional<qint64> since = qint64(0);
        if (request.has_param("since"))
            since = whole_number(request.get_param_value("since"), 0, largest_id);
        if (!since)
            return bad_request(response, QStringLiteral("since is a row id from 0 to 2^53"));
        // With the default of 1000 rows per request the limit defaults to 100; a setting of 50
        // lowers the default to 50.
        std::optional<qint64> limit = std::min<qint64>(100, most);
        if (request.has_param("limit"))
            limit = whole_number(request.get_param_value("limit"), 1, most);
        if (!limit)
            return bad_request(response, QStringLiteral("limit is a number of rows from 1 to %1").arg(most));
        // The cast to int keeps the value: the limit is bounded by rows_per_request, itself an
        // int.
        answer_with(response, answers_.rows_after(*since, static_cast<int>(*limit)));
    });
}
