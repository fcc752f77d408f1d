/*
 * Writes each byte block under a mutex, so writers sharing one stream never interleave blocks, and
 * flushes when the device is a file; returns false on a short write or failed flush.
 */
#include "cli/shared_stream.h"

#include <QFileDevice>
#include <QIODevice>

bool SharedStream::write(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool whole = device_.write(bytes) == bytes.size();
    if (auto* file = qobject_cast<QFileDevice*>(&device_))
        return file->flush() && whole;
    return whole;
}
