// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/input_hold.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>

namespace {

// A copy of an input event to hand on later; none for any other event.
std::unique_ptr<QEvent> copy_of_input(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(static_cast<const QKeyEvent&>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
        return std::make_unique<QMouseEvent>(static_cast<const QMouseEvent&>(event));
    case QEvent::Wheel:
        return std::make_unique<QWheelEvent>(static_cast<const QWheelEvent&>(event));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return std::make_unique<QTouchEvent>(static_cast<const QTouchEvent&>(event));
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return std::make_unique<QTabletEvent>(static_cast<const QTabletEvent&>(event));
    case QEvent::ContextMenu:
        return std::make_unique<QContextMenuEvent>(static_cast<const QContextMenuEvent&>(event));
    default:
        return nullptr;
    }
}

bool is_touch(const QEvent& event)
{
    return event.type() == QEvent::TouchBegin || event.type() == QEvent::TouchUpdate ||
           event.type() == QEvent::TouchEnd || event.type() == QEvent::TouchCancel;
}

} // namespace

InputHold::InputHold(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

void InputHold::hold()
{
    ++holds_;
}

void InputHold::release()
{
    if (holds_ > 0)
        --holds_;
    hand_on_soon();
}

bool InputHold::eventFilter(QObject* receiver, QEvent* event)
{
    // Only what the window system delivers is held, where it first arrives:
    // at a window, which passes it on to its widgets. What is handed on, and
    // what the program sends itself, is not spontaneous.
    if (!holding() || !event->spontaneous() || !receiver->isWindowType())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepted here, the key goes past the shortcuts and comes as a key
        // press, which is held; handed on, it meets the shortcuts then.
        event->accept();
        return true;
    }
    std::unique_ptr<QEvent> copy = copy_of_input(*event);
    if (!copy)
        return false;
    // Left unaccepted, a touch makes Qt send the mouse presses that a widget
    // without touch needs; those are held behind it.
    if (is_touch(*event))
        event->ignore();
    held_.push_back({receiver, std::move(copy)});
    return true;
}

void InputHold::hand_on_soon()
{
    if (hand_on_queued_ || holds_ > 0 || held_.empty())
        return;
    hand_on_queued_ = true;
    QMetaObject::invokeMethod(this, &InputHold::hand_on_next, Qt::QueuedConnection);
}

void InputHold::hand_on_next()
{
    hand_on_queued_ = false;
    if (holds_ > 0 || held_.empty())
        return;
    const Held next = std::move(held_.front());
    held_.pop_front();
    // Queued before this one is handed on: should it open a dialog, the rest
    // follow from the dialog's loop, as they did from the window system's
    // queue; should it start a command, they wait for its end.
    hand_on_soon();
    if (next.receiver)
        QCoreApplication::sendEvent(next.receiver, next.event.get());
}
