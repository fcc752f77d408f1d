// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/operator_words.h"

#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace {
// How often the reader looks whether it is to end, between the operator's keys.
constexpr int look_ms = 200;
} // namespace

// Only a QFile has a descriptor to poll; any other device leaves fd at -1, so no thread starts and
// heard is never called.
OperatorWords::OperatorWords(QIODevice* in, std::function<void(const QString& line)> heard) : heard_(std::move(heard))
{
    const auto* file = qobject_cast<QFile*>(in);
    const int fd = file ? file->handle() : -1;
    if (fd >= 0)
        reader_ = std::thread([this, fd] { read(fd); });
}

OperatorWords::~OperatorWords()
{
    // The reader sees stopping_ after each poll of at most look_ms, so the join can wait about 200
    // ms plus whatever the current heard call takes.
    stopping_ = true;
    if (reader_.joinable())
        reader_.join();
}

void OperatorWords::read(int fd)
{
    QByteArray pending;
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, look_ms);
        // A poll error, or a wake without POLLIN (a hang-up or an error on the descriptor), ends
        // the reading for good.
        if (ready < 0 || (ready > 0 && !(p.revents & POLLIN)))
            return;
        if (ready == 0)
            continue;
        char bytes[256];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n <= 0)
            return;
        pending.append(bytes, static_cast<int>(n));
        // Each LF-ended line goes to heard_ on this thread. A trailing piece without LF waits in
        // pending, and it is dropped if the input ends first.
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromLocal8Bit(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            heard_(line);
        }
    }
}
