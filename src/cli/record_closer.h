// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

#include <QDeadlineTimer>

class Interrupts;
class OutputLines;
class Record;

// Closes a run's record as the run ends, within a bound. A record whose
// server stopped answering holds a request that nothing can call back, and
// waiting for it would keep the process (and the operator's Ctrl+C, which the
// run no longer listens for) for ever: the run then ends at once, saying so,
// with status 2 (the record could not be written), or its own when that is an
// interruption.
class RecordCloser {
public:
    // The operator's Ctrl+C or SIGTERM while the record closes ends the wait
    // too, when `interrupts` is given.
    RecordCloser(std::unique_ptr<Record>& record, OutputLines& err, int bound_ms, Interrupts* interrupts = nullptr)
        : record_(record), err_(err), bound_ms_(bound_ms), interrupts_(interrupts)
    {
    }
    RecordCloser(const RecordCloser&) = delete;
    RecordCloser& operator=(const RecordCloser&) = delete;
    // A run that returned early ends here.
    ~RecordCloser();

    // The record closed: `status` back, for the run to return.
    int end_with(int status);
    // The run stops at once: no wait on the record, its close included,
    // lasts more than `grace_ms` from now.
    void hurry(int grace_ms);

private:
    std::unique_ptr<Record>& record_;
    OutputLines& err_;
    const int bound_ms_;
    Interrupts* const interrupts_;
    std::optional<QDeadlineTimer> hurried_until_;
};
