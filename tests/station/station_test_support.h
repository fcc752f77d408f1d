// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The station window run in-process against virtual programmers, as an
// operator would leave it running: its options, short timings, and what its
// tiles show.

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

#include "fast_timing.h"
#include "record/record.h"
#include "station/lane_tile.h"
#include "station/line_view.h"
#include "station/station_window.h"
#include "station/tile_grid.h"
#include "virtual_programmer.h"

namespace station_test {
using Bytes = std::vector<std::uint8_t>;

inline Timing station_timing()
{
    Timing t = fast_timing();
    t.production_poll = 60;
    t.production_liveness = 600;
    t.production_reopen_first = 50;
    t.production_reopen_longest = 200;
    t.burn_follow_bound = 5000;
    t.station_bar_refresh = 200;
    return t;
}

inline QString port_of(const sim::VirtualProgrammer& programmer)
{
    return QString::fromStdString(programmer.port_path());
}

inline QString write_keys(const QTemporaryDir& dir, const QByteArray& keys)
{
    QFile file(dir.filePath("keys.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(keys) != keys.size())
        return {};
    return file.fileName();
}

inline int count_of(const Bytes& bytes, std::uint8_t value)
{
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), value));
}

inline QList<StoredRow> rows_of(const QString& record)
{
    QString error;
    const std::unique_ptr<Record> opened = Record::open(record, RecordSettings(), error);
    return opened ? opened->rows() : QList<StoredRow>();
}

// A KIRN line on `ports`, started without the digits typed (--yes) and without sound.
inline StationOptions line_options(const QStringList& ports, const QString& keys, const QString& record = QString())
{
    StationOptions o;
    o.ports = ports;
    o.kind = KeyKind::kirn;
    o.key_file = keys;
    o.record = record;
    o.yes = true;
    o.quiet = true;
    return o;
}

// The tile of `port`, or null before the line runs.
inline const LaneTile* tile_of(const StationWindow& window, const QString& port)
{
    return window.line_view() ? window.line_view()->grid()->tile_of(port) : nullptr;
}

inline QString headline_of(const StationWindow& window, const QString& port)
{
    const LaneTile* tile = tile_of(window, port);
    return tile ? tile->state().headline() : QString();
}

inline TileState::Activity activity_of(const StationWindow& window, const QString& port)
{
    const LaneTile* tile = tile_of(window, port);
    return tile ? tile->state().activity() : TileState::Activity::starting;
}

// The window's life as an operator would see it end.
class Ending : public QObject {
public:
    explicit Ending(StationWindow& window)
    {
        connect(&window, &StationWindow::finished, this, [this] { finished_ = true; });
    }
    bool finished() const { return finished_; }

private:
    bool finished_ = false;
};
} // namespace station_test
