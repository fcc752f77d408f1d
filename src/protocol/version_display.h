// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include "protocol/version_report.h"

class HeldConnection;
struct FlowContext;

// "Версия программы" on a held connection: the bar at 0, the connection
// opened where needed, the report read ("V" skipped) with each part shown in
// the log as soon as its bytes are in, so that a programmer lost halfway
// leaves what was read; then the connection closed and the closing separator.
VersionReading version_display_flow(HeldConnection& port, const FlowContext& context);

// The lines the command shows for a report read in full, separators included.
QStringList version_display_lines(const VersionReport& report);
