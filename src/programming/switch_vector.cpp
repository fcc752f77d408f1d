/*
 * Marks each in-range key with byte 1, counted from the vector's end.
 */
#include "programming/switch_vector.h"

QByteArray switch_vector(const QList<int>& keys)
{
    QByteArray vector(switch_count, '\0');
    for (int key : keys) {
        if (key >= 0 && key < switch_count)
            vector[switch_count - 1 - key] = '\x01';
    }
    return vector;
}
