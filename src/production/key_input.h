// SPDX-License-Identifier: GPL-3.0-or-later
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
    QString given_path;    // as the operator typed it, for messages
    QString absolute_path; // what the record names
    QString text;          // line ends turned into LF
    bool starts_with_bom = false;
    QByteArray sha256_hex;
    // The keys of each kind whose check the file passed before a port was touched.
    std::optional<QList<int>> kirn_keys;
    std::optional<QList<int>> olva_keys;
};

// Reads a key file as the window does; nothing, with the window's line naming
// the file and the reason in `error`, when it is refused or unreadable.
std::optional<KeyInput> read_key_input(const QString& path, QString& error);

struct KeyVerdict {
    bool passed = false;
    QList<int> keys;
    // On failure, the window's lines (the check's message, the byte-order-mark
    // line when the file starts with one, the closing line of a failed load),
    // then one line naming the file, the line, the value as written and the
    // allowed range.
    QStringList failure_lines;
};

// The key check of one chip kind on a key file. A file with no key fails it too.
KeyVerdict check_key_input(const KeyInput& input, KeyKind kind);

// "KIRN" or "OLVA".
QString key_kind_name(KeyKind kind);
