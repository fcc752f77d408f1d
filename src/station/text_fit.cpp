// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/text_fit.h"

#include <QFontMetrics>
#include <QRect>

namespace {

// The font is taken by value, so setting its size does not change the caller's font. The height of
// 1 << 20 leaves the measured height unbounded, so the whole wrapped text is measured and then
// compared with the room.
bool fits(const QString& text, QFont font, const QSize& room, int pixel_size, bool wrap)
{
    font.setPixelSize(pixel_size);
    const QFontMetrics metrics(font);
    const int flags = wrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

} // namespace

// Returns 0 for a size range that makes no sense or when even the smallest size is too big; the
// result is cached like any other.
int fitting_pixel_size(const QString& text, QFont font, const QSize& room, int largest, int smallest, bool wrap)
{
    if (smallest < 1 || largest < smallest || !fits(text, font, room, smallest, wrap))
        return 0;
    // A text that fits at one size fits at every smaller one: halved between
    // the largest that fits and the smallest that does not.
    int low = smallest;
    // Throughout the loop, low fits and high does not, or high is one past largest. Example:
    // smallest 10 and largest 40 try 25 first, and the loop ends when high is low + 1.
    int high = largest + 1;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (fits(text, font, room, middle, wrap))
            low = middle;
        else
            high = middle;
    }
    return low;
}

int TextFits::pixel_size(const QString& text, const QFont& font, const QSize& room, int largest, int smallest,
                         bool wrap)
{
    // The key holds every input the measurement depends on. Only the family and boldness of the
    // font go in, so fonts differing in anything else share an entry. The text comes last, so
    // texts with spaces do not shift the fields before them.
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                            .arg(room.width())
                            .arg(room.height())
                            .arg(largest)
                            .arg(smallest)
                            .arg(int(wrap))
                            .arg(int(font.bold()))
                            .arg(font.family(), text);
    const auto known = sizes_.constFind(key);
    if (known != sizes_.constEnd())
        return *known;
    // When the cache is full it is emptied whole rather than trimmed, and filling starts again
    // from nothing.
    if (sizes_.size() >= most_kept)
        sizes_.clear();
    const int size = fitting_pixel_size(text, font, room, largest, smallest, wrap);
    sizes_.insert(key, size);
    return size;
}
