// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/diagnostics.h"

void StreamDiagnostics::diagnostic(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // One fwrite per line keeps lines of several threads whole (stdio locks the stream).
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream_);
    std::fflush(stream_);
}
