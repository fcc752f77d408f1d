// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QStringList>

// Rows of cells as lines of aligned columns, two blanks apart, with no
// trailing blanks: the summary tables on a terminal.
QStringList text_table(const QList<QStringList>& rows);
