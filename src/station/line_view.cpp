// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/line_view.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "station/lane_tile.h"
#include "station/line_bar.h"
#include "station/tile_grid.h"

// Lays out one tile per port, in the order given, in a grid that takes all spare height, above the
// line's totals bar with the Stop button at its right.
LineView::LineView(const QStringList& ports, QWidget* parent)
    : QWidget(parent), grid_(new TileGrid(this)), bar_(new LineBar(this)), stop_(new QPushButton(tr("Stop"), this))
{
    for (const QString& port : ports)
        grid_->add(new LaneTile(port));
    QFont stop_font = stop_->font();
    stop_font.setPixelSize(20);
    stop_font.setBold(true);
    stop_->setFont(stop_font);
    stop_->setMinimumSize(160, 56);
    stop_->setAutoDefault(false);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(16);
    bottom->addWidget(bar_, 1);
    bottom->addWidget(stop_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addWidget(grid_, 1);
    column->addLayout(bottom);
}

void LineView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // painted_ lets shown fire only after the first paint; later paints only draw.
    if (painted_)
        return;
    painted_ = true;
    // Told once the whole frame, tiles included, has been painted and handed on.
    QTimer::singleShot(0, this, &LineView::shown);
}
