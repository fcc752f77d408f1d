#include "link/diagnostics.h"

#include <cstdio>

void diagnostic(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // One fwrite per line keeps lines of the two threads whole (stdio locks the stream).
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
