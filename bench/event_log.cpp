// SPDX-License-Identifier: GPL-3.0-or-later
#include "event_log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

// The whole lines of `bytes`; `used` says how far they reach.
std::vector<Event> whole_lines(const QByteArray& bytes, qint64& used)
{
    // Only bytes up to the last newline are consumed, so `used` stops before a line still being
    // written and a follower reads it again next time. Lines that parse_event rejects are skipped
    // but still counted in `used`, so they are never retried.
    std::vector<Event> events;
    used = 0;
    for (int end; (end = bytes.indexOf('\n', int(used))) >= 0; used = end + 1) {
        Event event;
        if (parse_event(bytes.mid(int(used), end - int(used)), event))
            events.push_back(std::move(event));
    }
    return events;
}

} // namespace

// Accepts only a JSON object with a numeric "t" and a string "kind". On failure it returns before
// any assignment, so `event` keeps what it held. The whole object goes into fields so that
// Event::text and Event::number can reach any other key.
bool parse_event(const QByteArray& line, Event& event)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    if (!object.value(QLatin1String("t")).isDouble() || !object.value(QLatin1String("kind")).isString())
        return false;
    event.t = object.value(QLatin1String("t")).toDouble();
    event.kind = object.value(QLatin1String("kind")).toString();
    event.fields = object;
    return true;
}

std::vector<Event> read_events(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    qint64 used = 0;
    // The consumed count is dropped here. A file that cannot be opened gives an empty list, as
    // does one with no newline yet.
    return whole_lines(file.readAll(), used);
}

// Reopens the file on every call and seeks to offset_. If the file cannot be opened yet, offset_
// stays put, so a file made later is read from its start. offset_ advances only past whole lines.
std::vector<Event> EventFollower::next()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset_))
        return {};
    qint64 used = 0;
    std::vector<Event> events = whole_lines(file.readAll(), used);
    offset_ += used;
    return events;
}

// Watches the folder rather than the file, so a file not yet made is caught when it appears. Only
// the file name is kept, to match each event's name. If inotify or the watch fails, fd_ is -1 and
// wait() falls back to a short sleep.
FileChanges::FileChanges(const QString& path) : name_(QFile::encodeName(QFileInfo(path).fileName()))
{
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.constData(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileChanges::~FileChanges()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FileChanges::wait(std::chrono::milliseconds bound)
{
    if (fd_ < 0) {
        // No inotify: look again after a short while.
        std::this_thread::sleep_for(std::min(bound, std::chrono::milliseconds(20)));
        return;
    }
    // The deadline is fixed once, and poll's timeout is recomputed from it each round. Events for
    // other files in the folder are drained and the loop polls again, until one names ours, poll
    // times out or errs, or the time is used up.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return;
        alignas(inotify_event) char buffer[4096];
        bool ours = false;
        // The descriptor is non-blocking, so reading drains every queued event and ends when read
        // returns -1. Each record is a header followed by `len` bytes of NUL-padded name, hence
        // the step.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name)
                    ours = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        if (ours)
            return;
    }
}
