// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/port_choice_dialog.h"

#include <QInputDialog>

std::optional<QString> choose_port(QWidget* parent, const QStringList& ports)
{
    bool confirmed = false;
    const QString name = QInputDialog::getItem(
        parent, QStringLiteral("Message"), QStringLiteral("Choose required COM port:"), ports, 0, false, &confirmed);
    // A cancelled or closed dialog leaves confirmed false; an empty pick is refused as well, so
    // callers never receive an empty port name.
    if (!confirmed || name.isEmpty())
        return std::nullopt;
    return name;
}
