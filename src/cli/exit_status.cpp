// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/exit_status.h"

namespace {
int rank(ExitStatus status)
{
    switch (status) {
    case ExitStatus::success:
        return 0;
    case ExitStatus::programmer_failed:
        return 1;
    case ExitStatus::no_usable_port:
        return 2;
    case ExitStatus::bad_input:
        return 3;
    case ExitStatus::interrupted:
        return 4;
    }
    return 3;
}
} // namespace

ExitStatus worse_status(ExitStatus a, ExitStatus b)
{
    return rank(a) >= rank(b) ? a : b;
}
