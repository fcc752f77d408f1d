// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A count with its noun in the right number: "1 row", "2 rows", "0 rows".
QString counted(qint64 count, const QString& one, const QString& many);
