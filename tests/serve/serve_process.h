// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// `vostrel-cli serve` as a process of its own, the executable as shipped.

#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class ServeProcess {
public:
    ~ServeProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Starts it with `arguments` after "serve"; true once it says where it
    // listens (within `bound_ms`).
    bool start(const QStringList& arguments, int bound_ms = 20000)
    {
        process_.start(QStringLiteral(VOSTREL_CLI_PATH), QStringList{QStringLiteral("serve")} + arguments);
        if (!process_.waitForStarted(5000))
            return false;
        static const QRegularExpression serving(QStringLiteral("^serving the record .* at (http://[^ ]+:(\\d+)/) "));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < bound_ms) {
            out_ += QString::fromUtf8(process_.readAllStandardOutput());
            err_ += QString::fromUtf8(process_.readAllStandardError());
            const QRegularExpressionMatch m = serving.match(out_);
            if (m.hasMatch()) {
                url_ = m.captured(1);
                port_ = m.captured(2).toInt();
                return true;
            }
            if (process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
        }
        return false;
    }

    // Sends `signal` and waits for the end; its exit status, or -1.
    int stop(int signal = SIGTERM, int bound_ms = 10000)
    {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(bound_ms))
            return -1;
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    QString out() const { return out_; }
    QString err() const { return err_; }
    QString url() const { return url_; }
    int port() const { return port_; }

private:
    QProcess process_;
    QString out_;
    QString err_;
    QString url_;
    int port_ = -1;
};

// A run of `vostrel-cli serve` that should end at once (a refusal).
struct EndedRun {
    int status = -1;
    QString out;
    QString err;
};

inline EndedRun serve_refused(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral(VOSTREL_CLI_PATH), arguments);
    EndedRun run;
    if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit)
        run.status = p.exitCode();
    else
        p.kill();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}
