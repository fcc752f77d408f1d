// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

#include "record/record.h"

class Interrupts;
class OutputLines;

// Opens a run's record as Record::open() does, hearing Ctrl+C and SIGTERM
// meanwhile: a server that took the login and then stopped answering holds
// the open for its whole bound, and the operator's word ends the process at
// once (128 + the signal), with nothing sent, instead of waiting it out.
std::unique_ptr<Record> open_run_record(const QString& target, const RecordSettings& settings, Interrupts* interrupts,
                                        OutputLines& err, QString& error);
