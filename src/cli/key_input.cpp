/*
 * Loads a key file into a KeyInput and checks its keys against the limit of the chosen kind. The
 * hash is taken over the file's raw bytes, so a byte-order mark changes it. Failure lines come
 * from the key check and always end with the verification-failed text.
 */
#include "cli/key_input.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include "programming/key_check.h"
#include "programming/key_file_reader.h"
#include "programming/key_texts.h"

std::optional<KeyInput> read_key_input(const QString& path, QString& error)
{
    const KeyFileText file = read_key_file(path);
    if (!file.ok) {
        error = file.error;
        return std::nullopt;
    }
    KeyInput input;
    input.absolute_path = QFileInfo(path).absoluteFilePath();
    input.text = file.text;
    input.starts_with_bom = file.starts_with_bom;
    // Lower-case hex of the file's bytes as read, not of the decoded text.
    input.sha256_hex = QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex();
    return input;
}

KeyVerdict check_key_input(const KeyInput& input, KeyKind kind)
{
    // The kind picks only the limit passed to check_keys: kirn_key_max for KIRN, olva_key_max
    // otherwise.
    const KeyCheckOutcome outcome = check_keys(input.text, kind == KeyKind::kirn ? kirn_key_max : olva_key_max);
    KeyVerdict verdict;
    verdict.passed = outcome.passed;
    verdict.keys = outcome.keys;
    if (!outcome.passed)
        verdict.failure_lines = key_check_failure_lines(outcome.log_line, input.starts_with_bom)
                                << verification_failed_text();
    return verdict;
}

QString key_kind_name(KeyKind kind)
{
    return kind == KeyKind::kirn ? QStringLiteral("KIRN") : QStringLiteral("OLVA");
}
