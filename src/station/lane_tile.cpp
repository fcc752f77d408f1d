// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/lane_tile.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

struct Colours {
    QColor background;
    QColor text;
    QColor accent; // the progress bar, the frame
};

// The dark style's greys for a tile that waits; full green and red for a
// result, seen from across the room; amber while a chip is worked on.
Colours colours_of(TileState::Tone tone)
{
    switch (tone) {
    case TileState::Tone::idle:
        return {QColor(0x2b, 0x2f, 0x35), QColor(0x9a, 0xa1, 0xab), QColor(0x46, 0x4c, 0x55)};
    case TileState::Tone::ready:
        return {QColor(0x1d, 0x30, 0x44), QColor(0xd8, 0xde, 0xe6), QColor(0x3b, 0x6e, 0xa8)};
    case TileState::Tone::busy:
        return {QColor(0x3d, 0x33, 0x14), QColor(0xf2, 0xe6, 0xc4), QColor(0xe0, 0xa5, 0x26)};
    case TileState::Tone::pass:
        return {QColor(0x1b, 0x7a, 0x3a), QColor(0xff, 0xff, 0xff), QColor(0x6f, 0xd1, 0x8e)};
    case TileState::Tone::fail:
        return {QColor(0xb0, 0x22, 0x1c), QColor(0xff, 0xff, 0xff), QColor(0xff, 0x9b, 0x94)};
    case TileState::Tone::warning:
        return {QColor(0x6e, 0x44, 0x0c), QColor(0xff, 0xe3, 0xb8), QColor(0xf0, 0x9a, 0x2a)};
    }
    return {};
}

// Below these a text is no longer read at a glance.
constexpr int smallest_port_px = 10;
constexpr int smallest_headline_px = 14;
constexpr int smallest_text_px = 10;

} // namespace

LaneTile::LaneTile(const QString& port, QWidget* parent)
    : QWidget(parent), state_(port), fits_(std::make_shared<TextFits>()),
      again_(new QPushButton(tr("Take chips again"), this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    again_->setAutoDefault(false);
    again_->hide();
    connect(again_, &QPushButton::clicked, this, [this] { emit again_asked(state_.port()); });
    changed();
}

bool LaneTile::apply(const LaneEvent& event)
{
    const bool ticking = event.kind == LaneEvent::Kind::burn_progress && state_.shows_progress();
    const bool sound = state_.apply(event);
    if (ticking) {
        // A burn's tick changes its bar and the words under the headline
        // alone: only they are painted again, as a burn ticks on every tile at once.
        const Rooms r = rooms();
        update_texts();
        update(r.instruction.united(r.bar));
        return sound;
    }
    changed();
    return sound;
}

void LaneTile::lane_ended()
{
    state_.lane_ended();
    changed();
}

void LaneTile::changed()
{
    update_texts();
    place_again_button();
    update();
}

void LaneTile::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_again_button();
}

void LaneTile::place_again_button()
{
    const bool held = state_.activity() == TileState::Activity::held;
    if (held) {
        const QRect room = rooms().again;
        QFont f = font();
        f.setBold(true);
        // Its words whole, as large as the room takes them.
        int px = qBound(smallest_text_px, room.height() * 45 / 100, 28);
        const auto needed = [&](int size) {
            f.setPixelSize(size);
            return QFontMetrics(f).horizontalAdvance(again_->text()) + 2 * size;
        };
        while (px > smallest_text_px && needed(px) > room.width())
            --px;
        const int width = qMin(room.width(), needed(px));
        again_->setFont(f);
        again_->setGeometry(QRect(0, 0, width, room.height()).translated(room.center().x() - width / 2, room.top()));
    }
    again_->setVisible(held);
}

void LaneTile::update_texts()
{
    setAccessibleName(state_.accessible_name());
    setAccessibleDescription(state_.accessible_description());
    setToolTip(state_.detail().isEmpty() ? state_.port_text()
                                         : state_.port_text() + QLatin1Char('\n') + state_.detail());
}

QSize LaneTile::minimumSizeHint() const
{
    return QSize(180, 120);
}

QSize LaneTile::sizeHint() const
{
    return QSize(420, 280);
}

LaneTile::Rooms LaneTile::rooms() const
{
    const QRect all = rect();
    const int h = all.height();
    const int pad = qMax(6, h / 20);
    const QRect inner = all.adjusted(pad, pad, -pad, -pad);
    const int ih = inner.height();
    Rooms r;
    int top = inner.top();
    const auto take = [&](double share) {
        const int height = qMax(1, static_cast<int>(ih * share));
        const QRect room(inner.left(), top, inner.width(), height);
        top += height;
        return room;
    };
    r.port = take(0.13);
    r.headline = take(0.29);
    r.instruction = take(0.34);
    const QRect bar_band = take(0.08);
    r.bar = bar_band.adjusted(0, bar_band.height() / 4, 0, -bar_band.height() / 4);
    r.counts = QRect(inner.left(), top, inner.width(), inner.bottom() + 1 - top);
    if (state_.activity() == TileState::Activity::held) {
        // A held lane shows no progress: its words take the upper half, the
        // button the lower half and the bar's band.
        const int words = r.instruction.height() / 2;
        r.again = QRect(r.instruction.left(), r.instruction.top() + words, r.instruction.width(),
                        bar_band.bottom() + 1 - r.instruction.top() - words);
        r.instruction.setHeight(words);
    }
    return r;
}

LaneTile::Sizes LaneTile::sizes(const Rooms& r)
{
    QFont plain = font();
    QFont bold = font();
    bold.setBold(true);
    Sizes s;
    s.port = fits_->pixel_size(state_.port_text(), plain, r.port.size(), qMax(smallest_port_px, r.port.height()),
                               smallest_port_px, false);
    // PASS and FAIL are one word: as large as the room takes; the words of a
    // state may take two lines.
    s.headline =
        fits_->pixel_size(state_.headline(), bold, r.headline.size(),
                          qMax(smallest_headline_px, r.headline.height() * 9 / 10), smallest_headline_px, true);
    const QString instruction = state_.instruction();
    s.instruction = instruction.isEmpty() ? smallest_text_px
                                          : fits_->pixel_size(instruction, plain, r.instruction.size(),
                                                              qMax(smallest_text_px, r.instruction.height() * 4 / 10),
                                                              smallest_text_px, true);
    s.counts = fits_->pixel_size(state_.counts_text(), plain, r.counts.size(),
                                 qMax(smallest_text_px, r.counts.height() * 7 / 10), smallest_text_px, false);
    return s;
}

bool LaneTile::texts_fit()
{
    const Sizes s = sizes(rooms());
    return s.port > 0 && s.headline > 0 && s.instruction > 0 && s.counts > 0;
}

void LaneTile::paintEvent(QPaintEvent* event)
{
    const Colours c = colours_of(state_.tone());
    const Rooms r = rooms();
    const Sizes s = sizes(r);
    const QRect exposed = event->rect();
    QPainter painter(this);
    painter.setClipRect(exposed);
    if (exposed.contains(rect())) {
        painter.fillRect(rect(), QColor(0x23, 0x26, 0x2b));
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = qMin(width(), height()) / 24.0;
        QPainterPath frame;
        frame.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
        painter.fillPath(frame, c.background);
        painter.setPen(QPen(c.accent, 2));
        painter.drawPath(frame);
    } else {
        // Within the frame: the tile's own colour is all there is to paint over.
        painter.fillRect(exposed, c.background);
        painter.setRenderHint(QPainter::Antialiasing);
    }

    const auto draw = [&](const QRect& room, int pixel_size, bool bold, int flags, const QString& text) {
        if (!room.intersects(exposed))
            return;
        QFont f = font();
        f.setBold(bold);
        // A text that fits nowhere is still shown, cut at the room's edge.
        f.setPixelSize(pixel_size > 0 ? pixel_size : smallest_text_px);
        painter.setFont(f);
        painter.drawText(room, flags, text);
    };
    painter.setPen(c.text);
    // A port named by its long /dev/serial/by-id link is cut in the middle;
    // the tile's tooltip and accessible name hold it whole.
    QFont port_font = font();
    port_font.setPixelSize(s.port > 0 ? s.port : smallest_port_px);
    const QString port_line = QFontMetrics(port_font).elidedText(state_.port_text(), Qt::ElideMiddle, r.port.width());
    draw(r.port, s.port, false, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, port_line);
    draw(r.headline, s.headline, true, Qt::AlignCenter | Qt::TextWordWrap, state_.headline());
    draw(r.instruction, s.instruction, false, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, state_.instruction());
    draw(r.counts, s.counts, false, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, state_.counts_text());

    if (state_.shows_progress()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.background.darker(160));
        painter.drawRoundedRect(r.bar, r.bar.height() / 2.0, r.bar.height() / 2.0);
        QRect done = r.bar;
        done.setWidth(r.bar.width() * qBound(0, state_.percent(), 100) / 100);
        painter.setBrush(c.accent);
        if (done.width() > 0)
            painter.drawRoundedRect(done, r.bar.height() / 2.0, r.bar.height() / 2.0);
    }
    painter.end();
    if (painted_)
        painted_(state_.port(), state_.percent());
}
