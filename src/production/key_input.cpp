// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/key_input.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include "programming/key_file_reader.h"
#include "programming/key_texts.h"

namespace {

// Maps each key-check fault to the words of a refusal; none, the fault of a passing check, gives
// an empty string.
QString fault_text(KeyLineFault fault)
{
    switch (fault) {
    case KeyLineFault::unparsable:
        return QStringLiteral("is not a number");
    case KeyLineFault::not_integral:
        return QStringLiteral("is not a whole number");
    case KeyLineFault::out_of_range:
        return QStringLiteral("is out of range");
    case KeyLineFault::none:
        break;
    }
    return {};
}

} // namespace

std::optional<KeyInput> read_key_input(const QString& path, QString& error)
{
    const KeyFileText file = read_key_file(path);
    if (!file.ok) {
        error = file.error;
        return std::nullopt;
    }
    KeyInput input;
    input.given_path = path;
    input.absolute_path = QFileInfo(path).absoluteFilePath();
    input.text = file.text;
    input.starts_with_bom = file.starts_with_bom;
    // The hash is of the file's raw bytes while `text` has LF line ends, so the record names the
    // file exactly as it lies on disk.
    input.sha256_hex = QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex();
    return input;
}

KeyVerdict check_key_input(const KeyInput& input, KeyKind kind)
{
    // The same bound that keys_of in job_file applies, so a job and a key file holding the same
    // keys pass or fail alike.
    const int upper_bound = kind == KeyKind::kirn ? kirn_key_max : olva_key_max;
    const KeyCheckOutcome outcome = check_keys(input.text, upper_bound);
    KeyVerdict verdict;
    // Keys are copied even when the check fails, so only `passed` tells whether the verdict is
    // usable.
    verdict.keys = outcome.keys;
    if (!outcome.passed) {
        // The window's words first; then where, what and what is allowed, which they leave out.
        verdict.failure_lines =
            key_check_failure_lines(outcome.log_line, input.starts_with_bom)
            << verification_failed_text()
            // One arg() for all: a path or a line may hold a "%".
            << QStringLiteral("%1:%2: '%3' %4; %5 keys are whole numbers from 0 to %6")
                   .arg(input.given_path, QString::number(outcome.line_number), outcome.line_text,
                        fault_text(outcome.fault), key_kind_name(kind), QString::number(upper_bound));
        return verdict;
    }
    // A file that passes the check yet yields no key fails with one line naming it, without the
    // window's lines.
    if (outcome.keys.isEmpty()) {
        verdict.failure_lines << QStringLiteral("%1 holds no key").arg(input.given_path);
        return verdict;
    }
    verdict.passed = true;
    return verdict;
}

QString key_kind_name(KeyKind kind)
{
    return kind == KeyKind::kirn ? QStringLiteral("KIRN") : QStringLiteral("OLVA");
}
