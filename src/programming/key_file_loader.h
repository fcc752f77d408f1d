// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "programming/key_check.h"

class CommandOutput;
class LinkState;

// The file a kind's key list now comes from, as a record names it: the bytes
// hashed are those that were checked.
struct KeyFileOrigin {
    KeyKind kind = KeyKind::olva;
    QString absolute_path;
    QByteArray sha256_hex;
};

// Reads the chosen file and runs the check of the chip kind identified last.
// Returns the file's text when it passed (and fills `origin` when given). A
// file that is refused or cannot be read or decoded gives a log line naming
// it and the reason, and nothing; a failed check adds "Файл не прошёл верификацию".
std::optional<QString> load_key_file(LinkState& link, CommandOutput& out, const QUrl& url,
                                     KeyFileOrigin* origin = nullptr);

// The key check of one kind on a file; nothing when the file cannot be read.
// `origin`, when given, is filled when the check passed.
std::optional<bool> verify_key_file(LinkState& link, CommandOutput& out, const QUrl& url, KeyKind kind,
                                    KeyFileOrigin* origin = nullptr);
