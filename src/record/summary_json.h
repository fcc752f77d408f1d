// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>

#include "record/record.h"

// One group of the summary as JSON, as `record summary --json` prints it and
// the line's interface serves it: the same figures, in the same words.
QJsonObject summary_json(const SummaryLine& line);
