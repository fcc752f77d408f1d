// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QFile>
#include <QJsonObject>
#include <QString>

class QObject;

// What the window shows, one JSON object a line per change, for the
// benchmarks and the package's smoke test, which must see what an operator
// would see and when: {"t":<seconds.microseconds>,"kind":"<kind>",...}, "t"
// on the monotonic clock. Kinds: "start" (the trace opened, as the window is
// built), "shown" (its first frame is out, on its first expose), and what the
// window records: "status", "label" and "log" with "text", "progress" with
// "value". Written only when the environment names a file in VOSTREL_UI_TRACE.
class UiTrace {
public:
    // Null unless VOSTREL_UI_TRACE names a file that can be opened for
    // appending. Needs the application object: it watches for the first expose.
    static std::unique_ptr<UiTrace> from_environment();
    ~UiTrace();

    void record(const char* what, const QString& text);

private:
    void write(const char* kind, QJsonObject fields);

    QFile file_;
    std::unique_ptr<QObject> expose_watch_;
};
