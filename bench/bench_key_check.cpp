// SPDX-License-Identifier: GPL-3.0-or-later
// Times reading and checking a large key file, the work done before every
// programming run, to show it stays far below what an operator would notice.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "programming/key_check.h"
#include "programming/key_file_reader.h"

namespace {

constexpr int line_count = 100000;
constexpr int repetitions = 10;

// Mostly plain integers, as real files hold, with the rarer forms mixed in so
// that every branch of the number grammar is exercised.
QByteArray key_file_bytes()
{
    QByteArray bytes;
    bytes.reserve(line_count * 8);
    for (int i = 0; i < line_count; ++i) {
        const int key = i % (olva_key_max + 1);
        switch (i % 8) {
        case 5:
            bytes += QByteArray::number(key) + ".0";
            break;
        case 6:
            bytes += " +" + QByteArray::number(key) + "e0 ";
            break;
        case 7:
            bytes += "\xC2\xA0" + QByteArray::number(key);
            break;
        default:
            bytes += QByteArray::number(key);
        }
        bytes += (i % 2 == 0) ? "\r\n" : "\n";
    }
    return bytes;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys.txt"));
    QFile file(path);
    const QByteArray bytes = key_file_bytes();
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();

    std::vector<double> run_ms;
    for (int run = 0; run < repetitions; ++run) {
        QElapsedTimer timer;
        timer.start();
        const KeyFileText read = read_key_file(path);
        const KeyCheckOutcome outcome = check_keys(read.text, olva_key_max);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!read.ok || !outcome.passed || outcome.keys.size() != line_count) {
            std::fprintf(stderr, "the benchmark file did not pass: %s%s\n", qPrintable(read.error),
                         qPrintable(outcome.log_line));
            return 1;
        }
        run_ms.push_back(ms);
    }

    std::sort(run_ms.begin(), run_ms.end());
    const double median = run_ms[run_ms.size() / 2];
    std::printf("read + check of %d lines (%lld bytes), %d runs\n", line_count, static_cast<long long>(bytes.size()),
                repetitions);
    std::printf("  fastest %.2f ms, median %.2f ms, slowest %.2f ms per run\n", run_ms.front(), median, run_ms.back());
    std::printf("  %.0f lines per second at the median\n", line_count / (median / 1000.0));
    return 0;
}
