// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/board_override.h"

#include "monitor/link_state.h"

namespace {
const QString board_310 = QStringLiteral("VX-310");
const QString board_kirn = QStringLiteral("VX-220 (KIRN)");
const QString board_olva = QStringLiteral("VX-140 (OLVA)");
} // namespace

QStringList board_list()
{
    return {board_310, board_kirn, board_olva};
}

BoardChoiceEffect apply_board_choice(LinkState& link, const QString& pick)
{
    // Every confirmed pick sets the chip label, so the monitor's next label
    // must reach the window even when it is the one the monitor showed last.
    ++link.lock()->chip_label_overrides;
    if (pick == board_olva || pick == board_kirn) {
        auto f = link.lock();
        f->merkan_olva_iden = pick == board_olva;
        f->merkan_kirn_iden = pick == board_kirn;
        return {pick, {}};
    }
    if (pick == board_310)
        return {QString(), QStringLiteral("Недоступна в текущей версии")};
    return {};
}
