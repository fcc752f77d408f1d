// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QStringList>

class QWidget;

// The port choice dialog: the picked name when the operator confirms a
// non-empty one, nothing when the dialog is cancelled or closed.
std::optional<QString> choose_port(QWidget* parent, const QStringList& ports);
