// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QLocale;
class QTranslator;

// Loads the station's own translation for `locale` (compiled into the
// program) into `translator`, the English one for a language it has none
// for: true when one was loaded.
bool load_station_translation(QTranslator& translator, const QLocale& locale);
