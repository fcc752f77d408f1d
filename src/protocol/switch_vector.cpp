// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/switch_vector.h"

QByteArray switch_vector(const QList<int>& keys)
{
    // Every byte starts at 0x00, so any switch no key names stays off.
    QByteArray vector(switch_count, '\0');
    for (int key : keys) {
        // Key k lands at index 369 - k, so key 0 is the last byte and key 5 is index 364; negative
        // keys are dropped as well.
        if (key >= 0 && key < switch_count)
            vector[switch_count - 1 - key] = '\x01';
    }
    return vector;
}

QString switch_byte_meaning(int index, std::uint8_t byte)
{
    // The vector goes out with switch 369 first.
    return QStringLiteral("switch %1 = %2").arg(switch_count - 1 - index).arg(byte);
}
