// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

// The vostrel-sim program, run as an operator runs it and driven through its
// standard input. Every wait is bounded.
class SimProcess {
public:
    // VOSTREL_SIM_PROGRAM is a macro that must be defined when this is compiled; started_ is true
    // only if the process starts and prints one complete line, each within 5 s.
    explicit SimProcess(const QStringList& arguments)
    {
        process_.start(QStringLiteral(VOSTREL_SIM_PROGRAM), arguments);
        // terminal() and first_line() read lines_[0], so a true started() also means they have
        // text to parse.
        started_ = process_.waitForStarted(5000) && wait_for_lines(1, 5000);
    }
    // Asks the process to end, then kills it if it is still running after 3 s, so a hung simulator
    // cannot outlive the test.
    ~SimProcess()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    QProcess& process() { return process_; }
    // Started and printed its first line.
    bool started() const { return started_; }
    QString first_line() const { return lines_.value(0); }
    // The terminal the host opens, as the first line names it.
    std::string terminal() const { return first_line().section(' ', 0, 0).toStdString(); }

    void send_line(const QString& line) { process_.write((line + '\n').toUtf8()); }

    // Sends a command and waits for its confirmation, a new line "<time> ok <confirmation...>".
    bool command(const QString& line, const QString& confirmation, int timeout_ms = 5000)
    {
        // The count is taken before sending, and lines() drains any output already waiting, so a
        // matching line left by an earlier command cannot satisfy this wait; only lines at index
        // seen or later are searched.
        const int seen = int(lines().size());
        send_line(line);
        return wait_for(
            [&] {
                // Dropping the first field skips the time, and SectionSkipEmpty ignores the
                // leading padding: "  2.000 ok chip olva" becomes "ok chip olva", which starts
                // with "ok " plus a confirmation of "chip olva".
                for (int i = seen; i < lines_.size(); ++i)
                    if (lines_[i].section(' ', 1, -1, QString::SectionSkipEmpty).startsWith("ok " + confirmation))
                        return true;
                return false;
            },
            timeout_ms);
    }

    // Standard output so far, line by line (the newline removed).
    const QStringList& lines()
    {
        // Bytes gather in pending_, and only complete lines move to lines_: with pending_ holding
        // "a\nb", "a" is appended and "b" waits for its newline.
        pending_ += process_.readAllStandardOutput();
        for (int end; (end = pending_.indexOf('\n')) >= 0;) {
            lines_ << QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
        }
        return lines_;
    }
    int count_containing(const QString& text) { return int(lines().filter(text).size()); }
    bool wait_for_lines(int count, int timeout_ms)
    {
        // wait_for calls lines() before each check, so these predicates can read lines_ directly.
        return wait_for([&] { return lines_.size() >= count; }, timeout_ms);
    }
    bool wait_for_line_containing(const QString& text, int timeout_ms = 5000)
    {
        return wait_for([&] { return !lines_.filter(text).isEmpty(); }, timeout_ms);
    }
    // Standard error so far.
    QString errors()
    {
        errors_ += QString::fromUtf8(process_.readAllStandardError());
        return errors_;
    }
    bool wait_for_error(const QString& text, int timeout_ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        // Same bounded polling as wait_for, but on standard error; once the process has stopped,
        // one last read decides the result.
        while (!errors().contains(text)) {
            const int left = timeout_ms - int(timer.elapsed());
            if (left <= 0 || process_.state() == QProcess::NotRunning)
                return errors().contains(text);
            process_.waitForReadyRead(std::min(left, 50));
        }
        return true;
    }

private:
    // Polls in slices of at most 50 ms so that a process exit is noticed soon after it happens.
    // After a timeout or an exit, output is drained once more and done() is checked again, so
    // output written just before the process ended still counts.
    template <typename Predicate> bool wait_for(Predicate done, int timeout_ms)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            lines();
            if (done())
                return true;
            const int left = timeout_ms - int(timer.elapsed());
            if (left <= 0 || process_.state() == QProcess::NotRunning) {
                lines();
                return done();
            }
            process_.waitForReadyRead(std::min(left, 50));
        }
    }

    QProcess process_;
    // The bytes after the last newline seen so far.
    QByteArray pending_;
    // Only grows, so indexes taken earlier stay valid, as command() relies on.
    QStringList lines_;
    // Standard error accumulates here because readAllStandardError consumes what it returns.
    QString errors_;
    bool started_ = false;
};
