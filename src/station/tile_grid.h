// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QSize>
#include <QWidget>

class LaneTile;
class QGridLayout;
class TextFits;

struct GridShape {
    int columns = 1;
    int rows = 1;
    bool operator==(const GridShape& other) const { return columns == other.columns && rows == other.rows; }
};

// The columns and rows for `count` tiles in `room` that make the tiles
// largest, a tile being read best somewhat wider than high, among the shapes
// whose tiles keep `tile_minimum`; nothing when no shape does.
std::optional<GridShape> grid_shape(int count, const QSize& room, const QSize& tile_minimum);

// The tiles, laid out to fill the room with no scrolling: 24 of them fit a
// 1366x768 screen.
class TileGrid : public QWidget {
    Q_OBJECT
public:
    explicit TileGrid(QWidget* parent = nullptr);

    void add(LaneTile* tile);
    const QList<LaneTile*>& tiles() const { return tiles_; }
    LaneTile* tile_of(const QString& port) const;
    GridShape shape() const { return shape_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void lay_out(const GridShape& shape);

    QGridLayout* grid_;
    QList<LaneTile*> tiles_;
    std::shared_ptr<TextFits> fits_;
    GridShape shape_;
};
