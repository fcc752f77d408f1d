#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class CommandOutput;
class LinkState;

enum class KeyKind { olva, kirn };

// The key check of one kind on a key file's text. When every line passes, the
// kind's key list is replaced and the result is true; at the first bad line
// its message goes to the log and the result is false, with nothing changed.
bool verify_key_text(LinkState& link, CommandOutput& out, const QString& text, KeyKind kind);

// Reads the chosen file and runs the check of the chip kind identified last.
// Returns the file's text when it passed. A file that is refused or cannot be
// read or decoded gives a log line naming it and the reason, and nothing; a
// failed check adds "Файл не прошёл верификацию".
std::optional<QString> load_key_file(LinkState& link, CommandOutput& out, const QUrl& url);

// The log line after a failed check when the file starts with a byte-order
// mark, which the check's own message cannot show.
QString byte_order_mark_text();
// The log line that closes a failed check of a file being loaded.
QString verification_failed_text();

// The key check of one kind on a file; nothing when the file cannot be read.
std::optional<bool> verify_key_file(LinkState& link, CommandOutput& out, const QUrl& url, KeyKind kind);
