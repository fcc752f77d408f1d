// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

// A key file holds one key per line; a chip takes at most a few hundred keys,
// so a file far past this is not a key file, and reading it whole (and laying
// it out in the file pane) would stall the window for minutes.
constexpr qint64 key_file_max_bytes = 1024 * 1024;

struct KeyFileText {
    bool ok = false;
    QString text;                 // line ends turned into LF
    QString error;                // the operator's log line when not ok: names the file and the reason
    bool starts_with_bom = false; // the raw bytes begin with a byte-order mark
    QByteArray bytes;             // when ok: the raw bytes the text was decoded from (what a record hashes)
};

// Decodes a key file's bytes with `codec`: CR LF and a lone CR become LF, and
// a byte-order mark is kept as a character, so the check rejects it as an
// unparsable key rather than silently passing over it. Bytes that are not text
// in that encoding fail with a line naming `file_name`.
KeyFileText decode_key_text(const QByteArray& bytes, QTextCodec* codec, const QString& file_name);

// Reads and decodes a key file in the system's locale encoding. Refuses,
// without blocking, anything that is not a regular file (a FIFO, a device, a
// directory) and any file larger than `max_bytes`.
KeyFileText read_key_file(const QString& local_path, qint64 max_bytes = key_file_max_bytes);
