// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/shared_stream.h"

#include <QFileDevice>
#include <QIODevice>

bool SharedStream::write(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A short write counts as a failure, and so does a failed flush of a file device.
    bool whole = device_.write(bytes) == bytes.size();
    if (auto* file = qobject_cast<QFileDevice*>(&device_))
        whole = file->flush() && whole;
    // Sticky: after one failed write, all_written stays false.
    all_written_ = all_written_ && whole;
    return whole;
}

bool SharedStream::all_written()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return all_written_;
}
