// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

#include <QObject>

#include "record/record.h"

class BackgroundTask;

// The station's record, opened and closed away from the window's thread: a
// PostgreSQL server may take half a minute to answer an open, and a close
// waits for what is queued. A record whose close did not end within its
// bound is still in use by its stuck worker and is never destroyed: the
// process ends without it (left_behind()).
class StationRecord : public QObject {
    Q_OBJECT
public:
    explicit StationRecord(QObject* parent = nullptr);
    ~StationRecord() override;

    // Opens `target` and asks it for today's totals of this station and key
    // file, on a thread of their own; opened() tells the end.
    void open(const QString& target, const RecordSettings& settings, const QString& station,
              const QString& key_file_sha256);
    bool opening() const;
    // Once opened; null otherwise.
    Record* record() const { return record_.get(); }
    // Why the open failed, a line naming the target with any password masked.
    const QString& error() const { return error_; }
    // Today's totals when the record could tell them.
    const std::optional<RecordTotals>& today() const { return today_; }
    const QString& today_error() const { return today_error_; }

    // Ends the record's work within `bound_ms`, on a thread of its own;
    // closed() tells the end. With no record, closed() comes at once.
    void close(int bound_ms);
    bool closing() const;
    // No wait on the record lasts more than `grace_ms` from now, the close included.
    void hurry(int grace_ms);

    // An open still under way or a close that did not end: the record is in
    // use by a thread that cannot be called back, and the process is to end
    // without destroying it.
    bool left_behind() const;

signals:
    void opened(bool ok);
    void closed(bool ok);

private:
    struct Opening;
    struct Closing;
    void open_finished();
    void close_finished();

    std::unique_ptr<Record> record_;
    QString error_;
    std::optional<RecordTotals> today_;
    QString today_error_;
    std::shared_ptr<Opening> opening_;
    std::shared_ptr<Closing> closing_;
    BackgroundTask* open_task_ = nullptr;
    BackgroundTask* close_task_ = nullptr;
    bool left_behind_ = false;
};
