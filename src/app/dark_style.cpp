// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dark_style.h"

#include <QApplication>
#include <QFile>

void apply_dark_style(QApplication& app)
{
    // Registers the compiled-in resources so the ":/" path resolves; if the sheet still cannot be
    // opened, Qt's default look stays.
    Q_INIT_RESOURCE(resources);
    QFile sheet(QStringLiteral(":/style/dark.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
