// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class LinkState;

// The boards the operator can force, in the order the choice offers them.
QStringList board_list();

// What the window shows after a choice: the right-hand label and, when not
// empty, a log line.
struct BoardChoiceEffect {
    QString chip_label;
    QString log_line;
};

// Forces the board kind the monitor asks for (and lets the version gate pass
// without an exchange). A board this version cannot serve, or a name not in
// board_list(), leaves the forcing as it was.
BoardChoiceEffect apply_board_choice(LinkState& link, const QString& pick);
