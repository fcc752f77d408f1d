// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/answer.h"

#include <QJsonDocument>
#include <QJsonObject>

Answer error_answer(int status, const QString& text)
{
    return {status, QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact)};
}
