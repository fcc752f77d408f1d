// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace sim {

// What sits on the programmer's board.
enum class ChipKind { none, olva, kirn };

} // namespace sim
