// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <memory>

#include <QEvent>
#include <QObject>
#include <QPointer>

// Holds the operator's keys, clicks, wheel turns and touches to the
// application's windows while a device command runs, and hands them on
// afterwards, one by one from the event loop, in the order they came and to
// the windows they were meant for. A key held this way is matched against
// the shortcuts only when it is handed on, so a shortcut pressed during a
// command starts nothing until the command has ended. Everything else goes on
// at once, the desktop's request to close a window among it: Qt counts that
// request as user input, which is why the command's event loop cannot simply
// leave user input out.
class InputHold : public QObject {
    Q_OBJECT
public:
    explicit InputHold(QObject* parent = nullptr);

    // Holds input from now until the matching release().
    void hold();
    void release();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    bool holding() const { return holds_ > 0 || !held_.empty(); }
    void hand_on_soon();
    void hand_on_next();

    int holds_ = 0;
    // What came while holding, oldest first. Input that comes while some is
    // still waiting here joins the end, so the order is kept.
    std::deque<Held> held_;
    bool hand_on_queued_ = false;
};
