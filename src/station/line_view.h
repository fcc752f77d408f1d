// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class LineBar;
class QPushButton;
class TileGrid;

// The running line: a tile per programmer, the line bar, the Stop button.
class LineView : public QWidget {
    Q_OBJECT
public:
    explicit LineView(const QStringList& ports, QWidget* parent = nullptr);

    TileGrid* grid() const { return grid_; }
    LineBar* bar() const { return bar_; }
    QPushButton* stop_button() const { return stop_; }

signals:
    // Its first frame is out.
    void shown();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TileGrid* grid_;
    LineBar* bar_;
    QPushButton* stop_;
    bool painted_ = false;
};
