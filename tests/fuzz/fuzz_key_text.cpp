// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>

#include "key_text_invariants.h"

// libFuzzer's entry: a broken property aborts, so the fuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Far past any key file the reader accepts; QByteArray's size is an int.
    if (size > 4 * 1024 * 1024)
        return 0;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString violation = key_text_invariant_violation(input);
    if (!violation.isEmpty()) {
        std::fprintf(stderr, "key text invariant broken: %s\n", violation.toUtf8().constData());
        std::abort();
    }
    return 0;
}
