// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

enum class KeyKind { olva, kirn };

// The largest key each chip kind accepts.
constexpr int kirn_key_max = 63;
constexpr int olva_key_max = 370;

// Why a line failed the check.
enum class KeyLineFault { none, unparsable, not_integral, out_of_range };

struct KeyCheckOutcome {
    bool passed = false;
    QList<int> keys;  // in file order, repeats kept; on failure, those of the lines before the bad one
    QString log_line; // the message of the failing test, empty when passed
    // The bad line: its number (from 1), its text without its terminator, and its fault.
    int line_number = 0;
    QString line_text;
    KeyLineFault fault = KeyLineFault::none;
};

// Checks a key text whose line ends are already LF, stopping at the first bad
// line. A final LF does not open a further line; any blank line, an empty one
// after the final LF included, is bad. An empty text passes with no keys.
KeyCheckOutcome check_keys(const QString& text, int upper_bound);
