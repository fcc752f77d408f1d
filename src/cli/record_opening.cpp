// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/record_opening.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/interrupts.h"
#include "cli/output_lines.h"
#include "record/target_mask.h"

namespace {

// What the opening thread hands back; shared, so that a thread left behind
// by an interrupted open still has it to write to.
struct Opening {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::unique_ptr<Record> record;
    QString error;
};

// How often the wait looks for the operator's Ctrl+C, and after how long it
// says what it waits for.
constexpr int look_ms = 50;
constexpr int say_after_ms = 2000;

} // namespace

std::unique_ptr<Record> open_run_record(const QString& target, const RecordSettings& settings, Interrupts* interrupts,
                                        OutputLines& err, QString& error)
{
    if (!interrupts)
        return Record::open(target, settings, error);
    auto opening = std::make_shared<Opening>();
    std::thread opener([opening, target, settings] {
        QString why;
        std::unique_ptr<Record> record = Record::open(target, settings, why);
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->record = std::move(record);
        opening->error = why;
        opening->done = true;
        opening->done_changed.notify_all();
    });
    int waited_ms = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(opening->mutex);
            if (opening->done_changed.wait_for(lock, std::chrono::milliseconds(look_ms), [&] { return opening->done; }))
                break;
        }
        waited_ms += look_ms;
        if (waited_ms == say_after_ms)
            err.line(QStringLiteral("waiting for the record %1 to answer; Ctrl+C gives up").arg(masked_target(target)));
        if (const int signal = interrupts->wait(0)) {
            err.error(QStringLiteral("interrupted while the record %1 was being opened; nothing was sent")
                          .arg(masked_target(target)));
            // The open cannot be called back: the process ends without it.
            opener.detach();
            std::_Exit(128 + signal);
        }
    }
    opener.join();
    error = opening->error;
    return std::move(opening->record);
}
