// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "link/timing.h"

class ChipWorkWatch;
class CommandOutput;
class LinkState;

// "Прошить": loads the OLVA chip's RAM with the switch vector of the last
// OLVA key file; the monitor reports the completion when it resumes.
// `watch`, when given, is told of a load that took the port: as it starts,
// and how it ended.
void load_ram(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content,
              ChipWorkWatch* watch = nullptr);
