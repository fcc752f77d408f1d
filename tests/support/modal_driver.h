// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

// Acts on the next modal dialog of type D as soon as it is shown, the way an
// operator would; gives up after a few seconds so a test never hangs on it.
template <class D> void on_next_modal(std::function<void(D*)> act, int bound_ms = 5000)
{
    auto* timer = new QTimer;
    auto* since = new QElapsedTimer;
    since->start();
    QObject::connect(timer, &QTimer::timeout, [timer, since, act, bound_ms] {
        D* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog && since->elapsed() < bound_ms)
            return;
        timer->stop();
        timer->deleteLater();
        delete since;
        if (dialog)
            act(dialog);
    });
    timer->start(20);
}
