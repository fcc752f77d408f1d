// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include "programming/key_check.h"

class CommandOutput;
class LinkState;

// Reads the chosen file and runs the check of the chip kind identified last.
// Returns the file's text when it passed. A file that is refused or cannot be
// read or decoded gives a log line naming it and the reason, and nothing; a
// failed check adds "Файл не прошёл верификацию".
std::optional<QString> load_key_file(LinkState& link, CommandOutput& out, const QUrl& url);

// The key check of one kind on a file; nothing when the file cannot be read.
std::optional<bool> verify_key_file(LinkState& link, CommandOutput& out, const QUrl& url, KeyKind kind);
