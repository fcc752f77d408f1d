// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "protocol/chip_kinds.h"

// The lines an operator reads about a command's result: the window's log and
// vostrel-cli's results say the same.
QString ram_load_completed_text();
QString burn_completed_text(BurnKind kind);
QString prin_set_text(PrinLevel level);
QString update_success_text();
QString update_failure_text();
// avrdude outlived its bound and was stopped.
QString tool_stopped_text(int bound_ms);
// The refusal of the programming commands when there is nothing to send.
QString no_file_text();
// A command refused once it held the port: no key list of the kind it sends.
QString no_key_list_text(const QString& command_name, BurnKind kind);
