// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Debian's chromium, headless, driven through chromedriver by the WebDriver
// protocol (JSON over HTTP, here with cpp-httplib's client): what Selenium
// does, without it. The browser gets a profile of its own in a temporary
// folder and no network beyond this machine; as root (as CI runs) it needs
// --no-sandbox.

#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// Drives a headless chromium through a chromedriver child process by sending WebDriver JSON
// commands over HTTP. start must succeed before anything else. It launches chromedriver on a port
// the driver picks, reads that port back from the driver's output, then opens a session whose id
// goes into the path of every later command. Each action goes through call, which sends one
// request on a fresh HTTP client, returns the reply's "value" field, and leaves last_error_ either
// empty or holding the failure. go, alert, type and click read last_error_ after the call to
// decide their result. quit, which the destructor also runs, deletes the session and stops the
// driver.
class WebDriver {
public:
    ~WebDriver() { quit(); }

    // Starts chromedriver and a browser session; false, with why in `error`.
    bool start(QString& error)
    {
        // The channels are merged so the port announcement is found whichever stream chromedriver
        // writes it to.
        driver_.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 leaves the choice of port to chromedriver, so the loop below has to read back
        // which port it took.
        driver_.start(QStringLiteral("chromedriver"), {QStringLiteral("--port=0")});
        if (!driver_.waitForStarted(10000)) {
            error = QStringLiteral("chromedriver does not start: is chromium-driver installed (scripts/setup.sh)?");
            return false;
        }
        // The pattern is static, so it is compiled once and shared by every instance.
        static const QRegularExpression started(QStringLiteral("started successfully on port (\\d+)"));
        // said collects everything read so far, because the announcement may arrive split over
        // several reads; if no port turns up, all of it goes into the error.
        QString said;
        QElapsedTimer waited;
        waited.start();
        // Reads in 200 ms slices for at most 20 s and stops once a port is parsed. For example,
        // output ending "started successfully on port 40123" sets port_ to 40123.
        while (port_ < 0 && waited.elapsed() < 20000) {
            driver_.waitForReadyRead(200);
            said += QString::fromUtf8(driver_.readAll());
            const QRegularExpressionMatch m = started.match(said);
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
        }
        if (port_ < 0) {
            error = QStringLiteral("chromedriver did not say its port: ") + said;
            return false;
        }
        // --user-data-dir points at profile_, a temporary directory that is removed with this
        // object, so each run starts from an empty profile; the other switches keep the browser
        // headless and cut its background network traffic.
        const QJsonArray arguments{QStringLiteral("--headless"),
                                   QStringLiteral("--no-sandbox"),
                                   QStringLiteral("--disable-gpu"),
                                   QStringLiteral("--disable-dev-shm-usage"),
                                   QStringLiteral("--disable-quic"),
                                   QStringLiteral("--no-first-run"),
                                   QStringLiteral("--disable-background-networking"),
                                   QStringLiteral("--disable-component-update"),
                                   QStringLiteral("--disable-sync"),
                                   QStringLiteral("--window-size=1280,900"),
                                   QStringLiteral("--user-data-dir=") + profile_.path()};
        // Everything under alwaysMatch must hold for the new session; goog:chromeOptions names the
        // chromium binary and passes the switches above.
        const QJsonObject capabilities{
            {QStringLiteral("alwaysMatch"),
             QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                         {QStringLiteral("goog:chromeOptions"),
                          QJsonObject{{QStringLiteral("binary"), QStringLiteral("/usr/bin/chromium")},
                                      {QStringLiteral("args"), arguments}}}}}};
        // A successful reply's value is an object carrying sessionId. If the call fails, that
        // lookup yields an empty string, which sends start down the error path with last_error_.
        const QJsonValue session =
            call("POST", "/session", QJsonObject{{QStringLiteral("capabilities"), capabilities}});
        session_ = session.toObject().value(QLatin1String("sessionId")).toString();
        if (session_.isEmpty()) {
            error = QStringLiteral("no browser session: ") + last_error_;
            return false;
        }
        return true;
    }

    void quit()
    {
        // The session is deleted first so chromedriver can close its browser; only then is the
        // driver process stopped. Because session_ is cleared and the process state is checked, a
        // second quit, such as the one in the destructor, sends nothing.
        if (!session_.isEmpty())
            call("DELETE", "/session/" + session_.toStdString());
        session_.clear();
        if (driver_.state() != QProcess::NotRunning) {
            // terminate asks the driver to exit; kill follows only if it is still running after 5
            // s.
            driver_.terminate();
            if (!driver_.waitForFinished(5000)) {
                driver_.kill();
                driver_.waitForFinished(5000);
            }
        }
    }

    // Navigates the session's page; true only when the command came back with status 200.
    bool go(const QString& url)
    {
        call("POST", path("/url"), QJsonObject{{QStringLiteral("url"), url}});
        return last_error_.isEmpty();
    }

    // Runs `script` (a function body) in the page; what it returns.
    QJsonValue run(const QString& script, const QJsonArray& arguments = {})
    {
        // The script runs as a function body, with `arguments` available inside it. Its return
        // value comes back as the reply's value; on failure that value is the protocol's error
        // object, so check last_error().
        return call("POST", path("/execute/sync"),
                    QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), arguments}});
    }

    // Waits up to `bound_ms` for `script` to return true; the time it took, or -1.
    qint64 wait_for(const QString& script, int bound_ms, const QJsonArray& arguments = {})
    {
        // Re-runs the script every 25 ms. A failing or throwing script does not count as true, so
        // it simply keeps polling. A script that turns true on its third try returns about 50 ms;
        // one that never does returns -1.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < bound_ms) {
            if (run(script, arguments).toBool())
                return waited.elapsed();
            QThread::msleep(25);
        }
        return -1;
    }

    // The text of an open alert, or nothing.
    std::optional<QString> alert()
    {
        // The protocol answers with an error status when no alert is open, which sets last_error_
        // and makes this return nothing.
        const QJsonValue text = call("GET", path("/alert/text"));
        if (!last_error_.isEmpty())
            return std::nullopt;
        return text.toString();
    }

    // Types `text` into the element `selector` names.
    bool type(const QString& selector, const QString& text)
    {
        const QString element = find(selector);
        // The value command is sent even when find came back empty; the result is still false
        // because the element is empty, and last_error_ then describes this command rather than
        // the lookup.
        call("POST", path("/element/" + element.toStdString() + "/value"), QJsonObject{{QStringLiteral("text"), text}});
        return !element.isEmpty() && last_error_.isEmpty();
    }

    bool click(const QString& selector)
    {
        const QString element = find(selector);
        // Same pattern as type: false when nothing matched or when the click itself failed.
        call("POST", path("/element/" + element.toStdString() + "/click"), QJsonObject{});
        return !element.isEmpty() && last_error_.isEmpty();
    }

    // The page as the browser shows it, a PNG.
    QByteArray screenshot() { return QByteArray::fromBase64(call("GET", path("/screenshot")).toString().toLatin1()); }

    QString last_error() const { return last_error_; }

private:
    // Only meaningful after start has set session_. For example, session "abc" with tail "/url"
    // gives "/session/abc/url".
    std::string path(const std::string& tail) const { return "/session/" + session_.toStdString() + tail; }

    // The first element the CSS selector matches, or an empty string when nothing matches or the
    // command fails.
    QString find(const QString& selector)
    {
        const QJsonValue found = call("POST", path("/element"),
                                      QJsonObject{{QStringLiteral("using"), QStringLiteral("css selector")},
                                                  {QStringLiteral("value"), selector}});
        // The protocol's fixed name for an element's reference.
        return found.toObject().value(QLatin1String("element-6066-11e4-a52e-4f735466cecf")).toString();
    }

    // One command: its "value", with last_error_ empty, or the error.
    QJsonValue call(const char* method, const std::string& where, const QJsonObject& body = {})
    {
        // Cleared first so that last_error_ describes only this command.
        last_error_.clear();
        // A new client is bound to the loopback address for each command; the 60 s read timeout
        // leaves room for slow commands such as creating the session.
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60);
        // An empty body serializes as "{}", which is what bodiless POST commands such as click
        // send.
        const std::string json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        const std::string verb = method;
        // Only POST carries the body. DELETE and GET ignore it, and any other method string is
        // sent as GET.
        httplib::Result result = verb == "POST"     ? client.Post(where, json, "application/json")
                                 : verb == "DELETE" ? client.Delete(where)
                                                    : client.Get(where);
        // An empty result means no HTTP reply arrived at all, for example a refused connection or
        // the read timeout.
        if (!result) {
            last_error_ = QStringLiteral("chromedriver did not answer %1").arg(QString::fromStdString(where));
            return {};
        }
        // The value is taken even from error replies, where it holds the protocol's error object;
        // a body that is not JSON yields an undefined value.
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object().value(QLatin1String("value"));
        if (result->status != 200)
            last_error_ = QString::fromStdString(result->body).left(500);
        return value;
    }

    QProcess driver_;
    QTemporaryDir profile_;
    // -1 until start parses the announced port.
    int port_ = -1;
    // Empty means there is no session; start and quit both test for that.
    QString session_;
    QString last_error_;
};
