#pragma once

#include <QStringList>

#include "link/timing.h"
#include "link/version_report.h"

class CommandOutput;
class LinkState;

// "Версия программы": reads the programmer's version report on the borrowed
// port connection and shows it in the log between two separators.
void show_version_report(LinkState& link, const Timing& timing, CommandOutput& out);

// The lines the command shows for a report read in full, separators included,
// for a reader that shows them all at once (the command-line tool).
QStringList version_display_lines(const VersionReport& report);
