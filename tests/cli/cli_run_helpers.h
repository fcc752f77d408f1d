// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <vector>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "cli/cli_run.h"
#include "fast_timing.h"

// The tool's timings for in-process runs: the suite's short ones, and a burn
// followed for a few seconds at most.
inline Timing cli_timing()
{
    Timing t = fast_timing();
    t.burn_follow_bound = 5000;
    return t;
}

struct CliRun {
    int status = -1;
    QString out;
    QString err;
    qint64 elapsed_ms = 0;
    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
    QStringList err_lines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

// Runs the tool in-process as the executable would, with short timings, no
// real port scan (the stand-in finds nothing unless a test gives one) and no
// real avrdude unless a test gives one.
inline CliRun run_tool(const QStringList& arguments, const std::function<void(CliEnvironment&)>& adjust = {})
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    CliEnvironment env;
    env.timing = cli_timing();
    env.out = &out;
    env.err = &err;
    env.survey_ports = [] { return QList<PortSurvey>{}; };
    env.tool_runner = [](const QString&, const QStringList&, int, const StopSignal*) {
        ToolResult r;
        r.failure = QStringLiteral("no tool in this test");
        return r;
    };
    if (adjust)
        adjust(env);
    QElapsedTimer timer;
    timer.start();
    CliRun run;
    run.status = run_cli(QStringList{QStringLiteral("vostrel-cli")} + arguments, env);
    run.elapsed_ms = timer.elapsed();
    run.out = QString::fromUtf8(out.data());
    run.err = QString::fromUtf8(err.data());
    return run;
}

// Files a test writes, gone with the test.
class Scratch {
public:
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return {};
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
