// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// One input of the key-file fuzzer. Its first byte chooses the encoding
// (bits 0-2: UTF-8, windows-1251, KOI8-R, IBM866, UTF-16LE, UTF-16BE,
// UTF-32LE, ISO-8859-1) and the upper bound (bits 3-4: 63, 370, 0, INT_MAX);
// the remaining bytes are the key file. An empty input is a valid key file of
// no bytes in UTF-8 with the KIRN bound.
//
// Decodes the file, checks its keys and parses its lines, and returns the
// first property that fails, or an empty text when all hold.
QString key_text_invariant_violation(const QByteArray& input);
