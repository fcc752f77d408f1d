#pragma once

#include <QString>

struct KeyFileText {
    bool ok = false;
    QString text;  // line ends turned into LF
    QString error; // why the file could not be read, empty when ok
};

// Reads a key file in the system's locale encoding. CR LF and a lone CR become
// LF. A byte-order mark is kept as a character, so the check rejects it as an
// unparsable key rather than silently passing over it.
KeyFileText read_key_file(const QString& local_path);
