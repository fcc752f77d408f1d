// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_translation.h"

#include <QLocale>
#include <QTranslator>

// The translations live in the static library: named here, so that the
// linker keeps them. Outside any namespace, as the macro declares a function.
static void init_translations()
{
    Q_INIT_RESOURCE(station_translations);
}

bool load_station_translation(QTranslator& translator, const QLocale& locale)
{
    init_translations();
    const QString folder = QStringLiteral(":/station/translations");
    // The English texts are the code's own; their file only gives the plural
    // forms ("1 key", "3 keys"), and stands in for a language with no file.
    return translator.load(locale, QStringLiteral("vostrel-station"), QStringLiteral("_"), folder) ||
           translator.load(QStringLiteral("vostrel-station_en"), folder);
}
