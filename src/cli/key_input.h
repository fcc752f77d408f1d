#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "programming/key_check.h"

// A key file as one run uses it: read once, so that what is checked, what is
// sent and what the record's hash names are the same bytes.
struct KeyInput {
    QString absolute_path; // what the record names
    QString text;          // line ends turned into LF
    bool starts_with_bom = false;
    QByteArray sha256_hex;
    // The keys once the OLVA check has passed, which every load and burn
    // runs before a port is touched; the OLVA vector is made from them.
    QList<int> olva_keys;
};

// Reads a key file as the window does; nothing, with the window's line naming
// the file and the reason in `error`, when it is refused or unreadable.
std::optional<KeyInput> read_key_input(const QString& path, QString& error);

struct KeyVerdict {
    bool passed = false;
    QList<int> keys;
    // On failure, the window's lines: the check's message, the byte-order-mark
    // line when the file starts with one, and the closing line of a failed load.
    QStringList failure_lines;
};

// The key check of one chip kind on a key file's text.
KeyVerdict check_key_input(const KeyInput& input, KeyKind kind);

// "KIRN" or "OLVA".
QString key_kind_name(KeyKind kind);
