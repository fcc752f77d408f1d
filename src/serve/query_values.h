// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <QString>

// A request's query values, as the interface takes them: each name at most
// once and only the names a path knows, numbers in decimal digits alone.
// Anything else is answered 400 with the reason.

// `text` as a whole number from `least` to `most`: decimal digits only (no
// sign, no space, no exponent). Nothing otherwise.
std::optional<qint64> whole_number(const std::string& text, qint64 least, qint64 most);

// What is wrong with a query of `params` (as the library parsed them) for a
// path that knows `names`, or nothing.
std::optional<QString> query_fault(const std::multimap<std::string, std::string>& params,
                                   const std::set<std::string>& names);
