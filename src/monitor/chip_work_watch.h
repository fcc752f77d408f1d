// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "protocol/chip_kinds.h"
#include "protocol/failure_account.h"
#include "protocol/version_report.h"

class CommandOutput;

// How a burn or a RAM load of the window ended.
enum class WorkEnd {
    done,          // a burn's completion byte came; a RAM load's vector left the host whole
    no_reply,      // an awaited acknowledgement did not come in time
    lost,          // the connection failed
    not_completed, // the programmer stopped reporting a burn before its completion byte
    wrong_kind,    // refused with nothing sent: the chip on the board is not the kind the keys are for
    no_keys,       // refused: no key list of the chip's kind
    stopped,       // the program is closing
};

// The end of a command cut short by a failure.
inline WorkEnd work_end_of(FailureKind kind)
{
    switch (kind) {
    case FailureKind::no_reply:
        return WorkEnd::no_reply;
    case FailureKind::stopped:
        return WorkEnd::stopped;
    case FailureKind::lost:
    case FailureKind::other:
        break;
    }
    return WorkEnd::lost;
}

// Told of the window's burns and RAM loads as they happen, on the thread that
// does the work: a command's, and the monitor's for a burn it follows to its
// end and for the version report its gate reads. The window's record keeps its
// rows from this; without one, nothing is told.
class ChipWorkWatch {
public:
    virtual ~ChipWorkWatch() = default;

    // The gate has read the programmer's report on `port`.
    virtual void programmer_read(const QString& port, const VersionReport& report) = 0;

    // A burn holds the port and is about to send its first byte: false holds
    // it back with nothing sent, having said why on `out`.
    virtual bool burn_starting(BurnKind kind, const QString& port, CommandOutput& out) = 0;
    // A burn that held the port ended before its first byte: refused, or cut
    // short by a failure or a stop (never after burn_starting said yes).
    virtual void burn_not_begun(BurnKind kind, const QString& port, WorkEnd end, CommandOutput& out) = 0;
    // The burn burn_starting let go ended before the programmer had all of it.
    virtual void burn_cut_short(WorkEnd end, CommandOutput& out) = 0;
    // The monitor's word on the burn handed over to it last: its completion
    // byte came (done), or it ended without one.
    virtual void followed_burn_ended(WorkEnd end) = 0;

    // A RAM load holds the port, before its first byte.
    virtual void ram_load_starting(const QString& port) = 0;
    virtual void ram_load_ended(WorkEnd end, CommandOutput& out) = 0;
};
