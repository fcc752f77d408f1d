// SPDX-License-Identifier: GPL-3.0-or-later
#include "event_log.h"

#include <QFile>
#include <QJsonDocument>

namespace {

// The whole lines of `bytes`; `used` says how far they reach.
std::vector<Event> whole_lines(const QByteArray& bytes, qint64& used)
{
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
    return whole_lines(file.readAll(), used);
}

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
