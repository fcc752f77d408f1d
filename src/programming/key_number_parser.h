// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>

// The value of one line of a key file, or nothing when the line is not a number.
// The line may keep its terminating LF: it counts as white space.
//
// Accepted: white space, an optional sign, then either a decimal numeral
// ("5", "5.", ".5", "1.5E+2", with single underscores between digits and
// decimal digits of any script) or one of the words inf, infinity, nan in any
// case, then white space. The value is the double nearest to the numeral, so a
// too large numeral reads as an infinity and a too small one as zero.
//
// White space is what QChar::isSpace accepts, which is exactly the Unicode
// White_Space property: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not among it: the
// information separators U+001C..U+001F, U+180E, U+200B and the byte-order mark
// U+FEFF, so a line holding one of them does not parse.
std::optional<double> parse_key_number(const QString& line);
