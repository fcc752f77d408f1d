// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "link/tool_run.h"

class SerialLink;
struct FlowContext;

// The firmware update request: "a", then replies until the programmer's "a"
// says its bootloader is ready for avrdude. NoReplyError after `reply_bound_ms`.
void request_firmware_update(SerialLink& link, int reply_bound_ms);

// The program run and the arguments avrdude gets: the configuration and the
// image are taken from the working directory, and the port is passed as one
// argument, as it is.
QString avrdude_program();
QStringList avrdude_arguments(const QString& port);
// The same arguments with the configuration and the image named by the caller
// (the command-line tool's options); an empty configuration leaves "-C" out,
// so that avrdude reads its own system-wide one.
QStringList avrdude_arguments(const QString& port, const QString& configuration, const QString& firmware);

// avrdude reports a good run only through both its exit and its chatter: a
// failed verification still prints the initialisation line, and a run that
// never reached the device exits non-zero without it.
bool tool_run_succeeded(const ToolResult& result);

// "Обновить ПО" once the port is held: `link` (closed first if open) is
// opened on `port` with the update's own read timeout and settled, the bar
// set to 0, the programmer asked to start its bootloader, the connection
// closed for avrdude, avrdude run with `arguments`, and its result shown.
// A stop during the run stops avrdude and throws StopRequested.
ToolResult firmware_update_flow(SerialLink& link, const QString& port, const FlowContext& context,
                                const ToolRunner& runner, const QStringList& arguments);
