// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui_trace.h"

#include <ctime>
#include <functional>

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QWindow>

namespace {

QByteArray monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return QByteArray::number(static_cast<qlonglong>(now.tv_sec)) + '.' +
           QByteArray::number(static_cast<qlonglong>(now.tv_nsec / 1000)).rightJustified(6, '0');
}

// Calls back once, after the first top-level window's first expose has been
// handled: the widgets have painted their first frame and handed it to the
// display server, which is as far as the program can tell it is on screen.
class ExposeWatch : public QObject {
public:
    explicit ExposeWatch(std::function<void()> shown) : shown_(std::move(shown)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || seen_)
            return false;
        const auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isTopLevel() || !window->isExposed())
            return false;
        seen_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: it runs once this expose has been painted.
        QMetaObject::invokeMethod(
            this, [this] { shown_(); }, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> shown_;
    bool seen_ = false;
};

} // namespace

std::unique_ptr<UiTrace> UiTrace::from_environment()
{
    const QString path = qEnvironmentVariable("VOSTREL_UI_TRACE");
    if (path.isEmpty())
        return nullptr;
    auto trace = std::make_unique<UiTrace>();
    trace->file_.setFileName(path);
    if (!trace->file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    trace->write("start", {});
    if (QCoreApplication* app = QCoreApplication::instance()) {
        trace->expose_watch_ = std::make_unique<ExposeWatch>([raw = trace.get()] { raw->write("shown", {}); });
        app->installEventFilter(trace->expose_watch_.get());
    }
    return trace;
}

UiTrace::~UiTrace() = default;

void UiTrace::record(const char* what, const QString& text)
{
    // The bar's value is a number to the programs that read the trace.
    bool is_number = false;
    const int value = text.toInt(&is_number);
    if (qstrcmp(what, "progress") == 0 && is_number)
        write(what, {{QStringLiteral("value"), value}});
    else
        write(what, {{QStringLiteral("text"), text}});
}

void UiTrace::write(const char* kind, QJsonObject fields)
{
    fields.insert(QStringLiteral("kind"), QString::fromLatin1(kind));
    // The stamp goes first, as written: a double would round its microseconds.
    const QByteArray object = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    file_.write("{\"t\":" + monotonic_seconds() + ',' + object.mid(1) + '\n');
}
