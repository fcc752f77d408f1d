// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

#include <QByteArray>

class QIODevice;

// A stream that several threads write to (standard error carries errors,
// progress and a trace at once): each write goes out whole, under one lock,
// and is handed to the device at once.
class SharedStream {
public:
    explicit SharedStream(QIODevice& device) : device_(device) {}
    SharedStream(const SharedStream&) = delete;
    SharedStream& operator=(const SharedStream&) = delete;

    // False when the device did not take every byte.
    bool write(const QByteArray& bytes);
    // Whether every write so far went out whole.
    bool all_written();

private:
    std::mutex mutex_;
    bool all_written_ = true;
    QIODevice& device_;
};
