// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "station/text_fit.h"
#include "station/tile_state.h"

class QPushButton;

// One programmer's tile: its state in words and colour, large enough to be
// read from a step away, the burn's progress, its counts. Painted by hand,
// so that its texts grow and shrink with the tile and a burn's tick repaints
// it alone, quickly.
class LaneTile : public QWidget {
    Q_OBJECT
public:
    explicit LaneTile(const QString& port, QWidget* parent = nullptr);

    // True when the FAIL sound is due.
    bool apply(const LaneEvent& event);
    void lane_ended();
    const TileState& state() const { return state_; }
    // The text sizes worked out for one tile serve the others of its grid.
    void share_fits(std::shared_ptr<TextFits> fits) { fits_ = std::move(fits); }

    // Every text fits the tile as it is now, none below its smallest size.
    bool texts_fit();

    // Called once a repaint is done, with the port and the burn's percent
    // shown then: for the benchmark's trace.
    void set_painted_hook(std::function<void(const QString&, int)> hook) { painted_ = std::move(hook); }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // Shown only while the lane is held after chips failed in a row.
    QPushButton* again_button() const { return again_; }

signals:
    // The operator's word for a held lane: it takes chips again.
    void again_asked(const QString& port);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Rooms {
        QRect port;
        QRect headline;
        QRect instruction;
        QRect bar;
        QRect counts;
        QRect again; // the button of a held lane, under its words
    };
    // The text sizes of the texts shown now, 0 for one that does not fit.
    struct Sizes {
        int port = 0;
        int headline = 0;
        int instruction = 0;
        int counts = 0;
    };

    void changed();
    // The texts read to assistive technology and shown as its tooltip.
    void update_texts();
    void place_again_button();
    Rooms rooms() const;
    Sizes sizes(const Rooms& rooms);

    TileState state_;
    std::shared_ptr<TextFits> fits_;
    QPushButton* again_;
    std::function<void(const QString&, int)> painted_;
};
