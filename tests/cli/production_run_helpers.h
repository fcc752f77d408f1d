// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A production run of vostrel-cli driven in-process as an operator leaves it
// running, with its output read by the test meanwhile and Ctrl+C pressed by it.

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

#include "cli/cli_run.h"
#include "cli/interrupts.h"
#include "fast_timing.h"
#include "record/record.h"
#include "virtual_programmer.h"

namespace production_test {
using Bytes = std::vector<std::uint8_t>;

// Standard output or error as the run writes it from its threads, read by the test meanwhile.
class SharedText : public QIODevice {
public:
    SharedText() { open(QIODevice::WriteOnly); }
    QString text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return QString::fromUtf8(bytes_);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.append(data, static_cast<int>(size));
        return size;
    }

private:
    mutable std::mutex mutex_;
    QByteArray bytes_;
};

// The operator's Ctrl+C, pressed by the test.
class TestInterrupts : public Interrupts {
public:
    void press(int signal = SIGINT) { pending_ = signal; }
    int wait(int ms) override
    {
        QThread::msleep(static_cast<unsigned long>(qMin(ms, 20)));
        return pending_.exchange(0);
    }

private:
    std::atomic<int> pending_{0};
};

inline Timing production_timing()
{
    Timing t = fast_timing();
    t.production_poll = 60;
    t.production_liveness = 600;
    t.production_reopen_first = 50;
    t.production_reopen_longest = 200;
    t.burn_follow_bound = 5000;
    return t;
}

inline int count_of(const Bytes& bytes, std::uint8_t value)
{
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), value));
}

// A production run of vostrel-cli on its own thread, as an operator leaves it running.
class ProductionRun {
public:
    // `adjust` changes the run's environment (its timings, the spool's folder) before it starts.
    explicit ProductionRun(QStringList arguments, const std::function<void(CliEnvironment&)>& adjust = {})
        : arguments_(std::move(arguments))
    {
        env_.timing = production_timing();
        env_.out = &out_;
        env_.err = &err_;
        env_.interrupts = &interrupts_;
        env_.survey_ports = [] { return QList<PortSurvey>{}; };
        if (adjust)
            adjust(env_);
        // A line keeps a record, or says plainly that it runs without one.
        if (!arguments_.contains(QStringLiteral("--record")) && !arguments_.contains(QStringLiteral("--no-record")))
            arguments_ << QStringLiteral("--no-record");
        thread_.reset(QThread::create([this] {
            status_ = run_cli(QStringList{QStringLiteral("vostrel-cli"), QStringLiteral("burn"),
                                          QStringLiteral("--auto"), QStringLiteral("--yes"), QStringLiteral("--json")} +
                                  arguments_,
                              env_);
        }));
        thread_->start();
    }
    ~ProductionRun() { stop(); }

    // The events of one kind so far, as JSON objects.
    QList<QJsonObject> events(const QString& kind) const
    {
        QList<QJsonObject> found;
        for (const QString& line : out_.text().split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value("event").toString() == kind)
                found << o;
        }
        return found;
    }
    bool saw(const QString& kind, int times = 1) const { return events(kind).size() >= times; }

    void press(int signal = SIGINT) { interrupts_.press(signal); }
    // Ctrl+C and the end of the run; its exit status.
    int stop()
    {
        if (thread_ && thread_->isRunning()) {
            press();
            if (!thread_->wait(10000)) {
                press();
                thread_->wait();
            }
        }
        return status_;
    }
    // The run's end, without pressing anything; its exit status, or -1 when it has not ended within `ms`.
    int ended_within(int ms) { return thread_->wait(static_cast<unsigned long>(ms)) ? status_.load() : -1; }
    QString err() const { return err_.text(); }

private:
    QStringList arguments_;
    SharedText out_;
    SharedText err_;
    TestInterrupts interrupts_;
    CliEnvironment env_;
    std::unique_ptr<QThread> thread_;
    std::atomic<int> status_{-1}; // written by the run's thread, read after its end
};

inline QString port_of(const sim::VirtualProgrammer& programmer)
{
    return QString::fromStdString(programmer.port_path());
}

inline QString write_keys(const QTemporaryDir& dir, const QByteArray& keys)
{
    QFile file(dir.filePath("keys.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(keys) != keys.size())
        return {};
    return file.fileName();
}

inline QList<StoredRow> rows_of(const QString& record)
{
    QString error;
    const std::unique_ptr<Record> opened = Record::open(record, RecordSettings(), error);
    return opened ? opened->rows() : QList<StoredRow>();
}
} // namespace production_test
