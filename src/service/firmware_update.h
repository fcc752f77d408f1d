#pragma once

#include <QString>
#include <QStringList>

#include "link/timing.h"
#include "service/tool_run.h"

class CommandOutput;
class LinkState;

// The arguments avrdude gets: the configuration and the image are taken from
// the working directory, and the port is passed as one argument, as it is.
QStringList avrdude_arguments(const QString& port);
// The same arguments with the configuration and the image named by the caller
// (the command-line tool's options); an empty configuration leaves "-C" out,
// so that avrdude reads its own system-wide one.
QStringList avrdude_arguments(const QString& port, const QString& configuration, const QString& firmware);

// avrdude reports a good run only through both its exit and its chatter: a
// failed verification still prints the initialisation line, and a run that
// never reached the device exits non-zero without it.
bool tool_run_succeeded(const ToolResult& result);

// The program run and the line said when it outlives its bound and is stopped.
QString avrdude_program();
QString tool_stopped_text(int bound_ms);

QString update_success_text();
QString update_failure_text();

// "Обновить ПО": asks the programmer to start its bootloader, frees the port
// and lets avrdude write firmware.hex, then gives the port back to the monitor.
void update_firmware(LinkState& link, const Timing& timing, CommandOutput& out,
                     const ToolRunner& runner = run_external_tool);
