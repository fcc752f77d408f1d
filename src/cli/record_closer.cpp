// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/record_closer.h"

#include <cstdlib>

#include "cli/exit_status.h"
#include "cli/output_lines.h"
#include "record/record.h"

RecordCloser::~RecordCloser()
{
    end_with(static_cast<int>(ExitStatus::bad_input));
}

int RecordCloser::end_with(int status)
{
    if (!record_)
        return status;
    if (!record_->close(bound_ms_)) {
        err_.error(QStringLiteral("the record %1 did not answer within %2 s; ending without it (a row it was still "
                                  "writing may be missing)")
                       .arg(record_->shown_name())
                       .arg(bound_ms_ / 1000.0, 0, 'g', 3));
        const bool interrupted = status >= 128;
        std::_Exit(interrupted
                       ? status
                       : static_cast<int>(worse_status(static_cast<ExitStatus>(status), ExitStatus::bad_input)));
    }
    record_.reset();
    return status;
}
