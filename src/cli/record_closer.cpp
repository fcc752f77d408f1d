// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/record_closer.h"

#include <cstdlib>

#include <QDeadlineTimer>

#include "cli/exit_status.h"
#include "cli/interrupts.h"
#include "cli/output_lines.h"
#include "record/record.h"

// A run that returns before calling end_with closes its record here with the bad-input status, and
// the status is dropped. After a successful end_with the record is already reset, so this returns
// at once.
RecordCloser::~RecordCloser()
{
    end_with(static_cast<int>(ExitStatus::bad_input));
}

// Passes the grace on to the record and keeps the same deadline, so a later end_with waits no
// longer than it, even when bound_ms_ is longer.
void RecordCloser::hurry(int grace_ms)
{
    if (!record_)
        return;
    record_->hurry(grace_ms);
    hurried_until_ = QDeadlineTimer(grace_ms);
}

int RecordCloser::end_with(int status)
{
    if (!record_)
        return status;
    // The wait ends at the bound or at the hurried deadline, whichever comes first. A 30000 ms
    // bound hurried with 2000 ms waits about 2 s.
    QDeadlineTimer until(bound_ms_);
    if (hurried_until_ && *hurried_until_ < until)
        until = *hurried_until_;
    // Looked at in slices, so that the operator's word is heard meanwhile.
    constexpr qint64 slice_ms = 100;
    int signal = 0;
    // Each close attempt lasts at most 100 ms. Between attempts a pending signal is taken without
    // waiting.
    while (!record_->close(static_cast<int>(qMin(slice_ms, until.remainingTime())))) {
        signal = interrupts_ ? interrupts_->wait(0) : 0;
        if (signal != 0 || until.hasExpired())
            break;
    }
    if (signal == 0 && !until.hasExpired()) {
        record_.reset();
        return status;
    }
    if (signal != 0)
        err_.error(QStringLiteral("interrupted while the record %1 was closing; ending without it (a row it was "
                                  "still writing may be missing)")
                       .arg(record_->shown_name()));
    else if (hurried_until_)
        err_.error(QStringLiteral("the record %1 did not answer in time; ending without it (a row it was still "
                                  "writing may be missing)")
                       .arg(record_->shown_name()));
    else
        err_.error(QStringLiteral("the record %1 did not answer within %2 s; ending without it (a row it was "
                                  "still writing may be missing)")
                       .arg(record_->shown_name())
                       .arg(bound_ms_ / 1000.0, 0, 'g', 3));
    // The record is still in use by its stuck worker and is never destroyed.
    if (signal != 0)
        std::_Exit(128 + signal);
    // std::_Exit runs no destructors. A status of 128 or more passes through as an interruption;
    // any other goes through worse_status with bad_input.
    const bool interrupted = status >= 128;
    std::_Exit(interrupted ? status
                           : static_cast<int>(worse_status(static_cast<ExitStatus>(status), ExitStatus::bad_input)));
}
