// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// What the interface answers a request with: a status and a JSON body.
struct Answer {
    int status = 200;
    QByteArray body;
};

// An answer with `status` whose body is {"error": text}.
Answer error_answer(int status, const QString& text);
