// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QHash>
#include <QSize>
#include <QString>

// The largest pixel size from `largest` down to `smallest` at which `text`,
// set in `font`, fits `room` (wrapped between words when `wrap`); 0 when not
// even the smallest does.
int fitting_pixel_size(const QString& text, QFont font, const QSize& room, int largest, int smallest, bool wrap);

// The sizes worked out so far, so that each is worked out once: a tile is
// repainted at every tick of a burn, and the tiles of a line, all of one
// size, mostly say the same words.
class TextFits {
public:
    int pixel_size(const QString& text, const QFont& font, const QSize& room, int largest, int smallest, bool wrap);

private:
    // Counts and cycle times make new texts all shift long: kept to a few
    // screens' worth.
    static constexpr int most_kept = 2000;
    QHash<QString, int> sizes_;
};
