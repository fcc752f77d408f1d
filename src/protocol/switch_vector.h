// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

constexpr int switch_count = 370;

// The OLVA switch vector in sending order: one byte 0x00 or 0x01 per switch,
// switch 369 first. Every switch a key names is on; a repeated key counts
// once, and key 370, which names no switch, sets nothing.
QByteArray switch_vector(const QList<int>& keys);

// The meaning of the vector's byte at `index` as a trace shows it: "switch 369 = 0".
QString switch_byte_meaning(int index, std::uint8_t byte);
