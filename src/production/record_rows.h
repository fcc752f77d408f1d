// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/record_row.h"

struct KeyInput;
struct PortOutcome;
struct RunIdentity;

// The record's row for a port's run (or a chip's cycle) as it stands: begun
// ("started", before a burn's first byte) or ended (passed or failed).
RecordRow record_row(const RunIdentity& identity, const QString& command, const PortOutcome& outcome,
                     const KeyInput* keys, RecordResult result);
