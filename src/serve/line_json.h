// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include "record/line_activity.h"
#include "serve/line_figures.h"

// The interface's JSON. Every value from the record goes in as a JSON
// string or number, never as markup: the page puts it on screen as text.

// A row as /api/rows gives it: the export's columns under the export's names
// (duration_ms a number), with its number as "id".
QJsonObject row_json(const NumberedRow& row);
QJsonArray rows_json(const QList<NumberedRow>& rows);

QJsonObject counts_json(const ChipCounts& counts);
QJsonObject station_json(const StationCard& card);
QJsonObject lot_json(const LotCard& lot);

// The whole of /api/stations: the cards, and "lots" only when there are lots.
QJsonObject stations_json(const QList<StationCard>& cards, const QList<LotCard>& lots);

// A time as the JSON gives it ("2026-12-15T08:30:00.250Z"), or null.
QJsonValue time_json(const QDateTime& time);
