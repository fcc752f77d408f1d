// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/key_file_loader.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include "monitor/link_state.h"
#include "programming/key_check.h"
#include "programming/key_file_reader.h"
#include "programming/key_texts.h"
#include "protocol/command_output.h"

namespace {
// A file that cannot be read is the operator's business too: the line names
// the file and the reason, and the diagnostic keeps it on standard output.
std::optional<KeyFileText> read_file(CommandOutput& out, const QUrl& url)
{
    KeyFileText file = read_key_file(url.toLocalFile());
    if (!file.ok) {
        out.diagnostic(file.error);
        out.append_log(file.error);
        return std::nullopt;
    }
    return file;
}

void note_origin(KeyFileOrigin* origin, const QUrl& url, const KeyFileText& file, KeyKind kind)
{
    if (!origin)
        return;
    origin->kind = kind;
    origin->absolute_path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    origin->sha256_hex = QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex();
}

// The check of one kind on a file read whole; at a bad line its failure lines go to the log.
bool verify_file_text(LinkState& link, CommandOutput& out, const KeyFileText& file, KeyKind kind)
{
    const bool kirn = kind == KeyKind::kirn;
    const KeyCheckOutcome outcome = check_keys(file.text, kirn ? kirn_key_max : olva_key_max);
    if (!outcome.passed) {
        for (const QString& line : key_check_failure_lines(outcome.log_line, file.starts_with_bom))
            out.append_log(line);
        return false;
    }
    auto f = link.lock();
    (kirn ? f->mas : f->mas_olva) = outcome.keys;
    return true;
}
} // namespace

std::optional<bool> verify_key_file(LinkState& link, CommandOutput& out, const QUrl& url, KeyKind kind,
                                    KeyFileOrigin* origin)
{
    const std::optional<KeyFileText> file = read_file(out, url);
    if (!file)
        return std::nullopt;
    const bool passed = verify_file_text(link, out, *file, kind);
    if (passed)
        note_origin(origin, url, *file, kind);
    return passed;
}

std::optional<QString> load_key_file(LinkState& link, CommandOutput& out, const QUrl& url, KeyFileOrigin* origin)
{
    if (url.isEmpty()) {
        out.diagnostic(QStringLiteral("Файл ключей не выбран"));
        return std::nullopt;
    }
    // The kind is read after the dialog has closed: the monitor may have
    // identified another chip while it was open.
    const KeyKind kind = link.lock()->kirn_flag ? KeyKind::kirn : KeyKind::olva;
    const std::optional<KeyFileText> file = read_file(out, url);
    if (!file)
        return std::nullopt;
    if (!verify_file_text(link, out, *file, kind)) {
        out.append_log(verification_failed_text());
        return std::nullopt;
    }
    note_origin(origin, url, *file, kind);
    return file->text;
}
