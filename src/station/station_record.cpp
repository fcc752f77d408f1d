// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_record.h"

#include <mutex>

#include <QTimer>

#include "station/background_task.h"

// What the opening thread hands back, read under its lock once it has ended.
struct StationRecord::Opening {
    // Shared by the opening thread and this object through a shared_ptr, so it lives until both
    // are done with it, whichever ends first.
    std::mutex mutex;
    std::unique_ptr<Record> record;
    QString error;
    std::optional<RecordTotals> today;
    QString today_error;
};

struct StationRecord::Closing {
    std::mutex mutex;
    bool closed = false;
};

StationRecord::StationRecord(QObject* parent) : QObject(parent) {}

// release() gives up ownership without deleting, so the closing thread keeps a live record to work
// on.
StationRecord::~StationRecord()
{
    // A record still being closed is in use by that thread: it is let be.
    if (closing())
        (void)record_.release();
}

void StationRecord::open(const QString& target, const RecordSettings& settings, const QString& station,
                         const QString& key_file_sha256)
{
    // A second open while one is under way, or once a record is held, is ignored without any
    // signal.
    if (opening() || record_)
        return;
    opening_ = std::make_shared<Opening>();
    open_task_ = new BackgroundTask(this);
    connect(open_task_, &BackgroundTask::finished, this, &StationRecord::open_finished);
    // The task captures copies of the arguments and the shared Opening, never `this`, so it
    // touches nothing of this object while it runs.
    open_task_->start([opening = opening_, target, settings, station, key_file_sha256] {
        QString error;
        std::unique_ptr<Record> record = Record::open(target, settings, error);
        std::optional<RecordTotals> today;
        QString today_error;
        if (record) {
            // A failure to read the totals does not fail the open: the record is kept, today stays
            // empty and today_error says why.
            try {
                today = record->totals_today(station, key_file_sha256, QStringLiteral("burn"));
            } catch (const RecordError& failure) {
                today_error = failure.text();
            }
        }
        // The lock is held only to hand the results back, not during the slow open itself.
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->record = std::move(record);
        opening->error = error;
        opening->today = today;
        opening->today_error = today_error;
    });
}

bool StationRecord::opening() const
{
    return open_task_ && open_task_->running();
}

// Moves the thread's results into the members. opened(true) comes exactly when a record came back;
// otherwise error() holds the reason.
void StationRecord::open_finished()
{
    {
        std::lock_guard<std::mutex> lock(opening_->mutex);
        record_ = std::move(opening_->record);
        error_ = opening_->error;
        today_ = opening_->today;
        today_error_ = opening_->today_error;
    }
    open_task_->deleteLater();
    open_task_ = nullptr;
    emit opened(record_ != nullptr);
}

void StationRecord::close(int bound_ms)
{
    if (closing())
        return;
    // With no record there is nothing to wait for. A zero-delay timer still delivers closed(true)
    // after the caller returns, the same order a real close gives.
    if (!record_) {
        // Told from the event loop, as a close with a record is.
        QTimer::singleShot(0, this, [this] { emit closed(true); });
        return;
    }
    closing_ = std::make_shared<Closing>();
    close_task_ = new BackgroundTask(this);
    connect(close_task_, &BackgroundTask::finished, this, &StationRecord::close_finished);
    // The task gets a raw pointer, while record_ keeps ownership until close_finished decides
    // whether the record may be destroyed.
    close_task_->start([closing = closing_, record = record_.get(), bound_ms] {
        const bool ended = record->close(bound_ms);
        std::lock_guard<std::mutex> lock(closing->mutex);
        closing->closed = ended;
    });
}

bool StationRecord::closing() const
{
    return close_task_ && close_task_->running();
}

void StationRecord::hurry(int grace_ms)
{
    if (record_)
        record_->hurry(grace_ms);
}

void StationRecord::close_finished()
{
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(closing_->mutex);
        ended = closing_->closed;
    }
    close_task_->deleteLater();
    close_task_ = nullptr;
    // A close that ended within its bound lets the record be destroyed. Otherwise ownership is
    // dropped and left_behind_ stays set from then on.
    if (ended) {
        record_.reset();
    } else {
        // Still in use by its stuck worker: never destroyed.
        (void)record_.release();
        left_behind_ = true;
    }
    emit closed(ended);
}

bool StationRecord::left_behind() const
{
    // Also true while an open or close thread is still running, since that thread uses the record
    // or its Opening.
    return left_behind_ || opening() || closing();
}
