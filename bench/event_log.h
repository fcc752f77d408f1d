// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One line of the files a bench run leaves: the virtual programmer's events
// (--events), the window's UI trace (VOSTREL_UI_TRACE) and bench_clock's
// stamps and samples. Each is a JSON object with "t", seconds of the
// monotonic clock, and "kind".
struct Event {
    double t = 0;
    QString kind;
    QJsonObject fields;

    QString text(const char* name) const { return fields.value(QLatin1String(name)).toString(); }
    double number(const char* name, double missing = -1) const
    {
        return fields.value(QLatin1String(name)).toDouble(missing);
    }
    bool has(const char* name) const { return fields.contains(QLatin1String(name)); }
};

// The event a line holds; false for anything else (a blank line).
bool parse_event(const QByteArray& line, Event& event);

// Every whole line of the file; a last line still being written is left for later.
std::vector<Event> read_events(const QString& path);

// Reads a file as it grows, whole lines only, each once.
class EventFollower {
public:
    explicit EventFollower(QString path) : path_(std::move(path)) {}
    std::vector<Event> next();

private:
    QString path_;
    qint64 offset_ = 0;
};

// Sleeps until the file is written to, or made, or the bound passes, so that
// a wait costs the programs being timed nothing while nothing happens: it
// watches the file's folder with inotify (by name, as the file may not exist
// yet). Made before the file is first read, it misses no write after that.
class FileChanges {
public:
    explicit FileChanges(const QString& path);
    ~FileChanges();
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    void wait(std::chrono::milliseconds bound);

private:
    int fd_ = -1;
    QByteArray name_;
};
