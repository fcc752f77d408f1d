// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/tile_grid.h"

#include <QGridLayout>
#include <QResizeEvent>

#include "station/lane_tile.h"
#include "station/text_fit.h"

namespace {

// A tile's texts sit best in a room about this much wider than high.
constexpr double tile_aspect = 1.5;
constexpr int spacing = 8;

} // namespace

std::optional<GridShape> grid_shape(int count, const QSize& room, const QSize& tile_minimum)
{
    if (count <= 1)
        return GridShape{};
    std::optional<GridShape> best;
    double best_scale = -1;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        // A shape whose last row could go without a column is never better.
        if ((rows - 1) * columns >= count)
            continue;
        const double width = double(room.width() - (columns - 1) * spacing) / columns;
        const double height = double(room.height() - (rows - 1) * spacing) / rows;
        if (width < tile_minimum.width() || height < tile_minimum.height())
            continue;
        // How large a tile of the right proportions this shape allows.
        const double scale = qMin(width / tile_aspect, height);
        if (scale > best_scale) {
            best_scale = scale;
            best = GridShape{columns, rows};
        }
    }
    return best;
}

TileGrid::TileGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)), fits_(std::make_shared<TextFits>())
{
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing);
}

void TileGrid::add(LaneTile* tile)
{
    tile->setParent(this);
    tile->share_fits(fits_);
    tiles_ << tile;
    // Shaped for the smallest screen it is made for (1366x768, less the
    // line bar) until it is shown at a size of its own.
    lay_out(grid_shape(tiles_.size(), QSize(1350, 560), tile->minimumSizeHint()).value_or(GridShape{tiles_.size(), 1}));
}

LaneTile* TileGrid::tile_of(const QString& port) const
{
    for (LaneTile* tile : tiles_)
        if (tile->state().port() == port)
            return tile;
    return nullptr;
}

void TileGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (tiles_.isEmpty())
        return;
    // A room too small for any shape keeps the one it has.
    const std::optional<GridShape> shape = grid_shape(tiles_.size(), event->size(), tiles_.first()->minimumSizeHint());
    if (shape && !(*shape == shape_))
        lay_out(*shape);
}

void TileGrid::lay_out(const GridShape& shape)
{
    shape_ = shape;
    for (LaneTile* tile : tiles_)
        grid_->removeWidget(tile);
    for (int i = 0; i < grid_->columnCount(); ++i)
        grid_->setColumnStretch(i, 0);
    for (int i = 0; i < grid_->rowCount(); ++i)
        grid_->setRowStretch(i, 0);
    for (int i = 0; i < tiles_.size(); ++i)
        grid_->addWidget(tiles_.at(i), i / shape.columns, i % shape.columns);
    for (int c = 0; c < shape.columns; ++c)
        grid_->setColumnStretch(c, 1);
    for (int r = 0; r < shape.rows; ++r)
        grid_->setRowStretch(r, 1);
}
