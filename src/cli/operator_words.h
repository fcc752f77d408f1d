// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <QString>

class QIODevice;

// Lines the operator types while a production line runs (Enter on its own,
// or a port and Enter), read on a thread of their own from standard input
// and handed to `heard` there. Nothing is read when the input is not a file
// descriptor (a test's buffer); the reading ends at the end of the input or
// when this is destroyed.
class OperatorWords {
public:
    OperatorWords(QIODevice* in, std::function<void(const QString& line)> heard);
    ~OperatorWords();
    OperatorWords(const OperatorWords&) = delete;
    OperatorWords& operator=(const OperatorWords&) = delete;

private:
    void read(int fd);

    std::function<void(const QString&)> heard_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};
