// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QSqlDatabase>

#include "record/record.h"
#include "record/record_worker.h"
#include "record/sql_store.h"

// What the SQLite and PostgreSQL records share: every request runs on the
// record's worker thread, which alone touches the connections.
class SqlRecord : public Record {
public:
    ~SqlRecord() override;

    RowId begin(const RecordRow& row) override;
    void finish(const RowId& id, const RecordRow& row) override;
    void append(const RecordRow& row) override;
    QList<StoredRow> close_unfinished(const QString& station, const QString& serial_number,
                                      const QString& except_run_id) override;
    QList<StoredRow> rows_matching(const RowFilter& filter) override;
    RecordTotals totals_today(const QString& station, const QString& key_file_sha256, const QString& command) override;
    using Record::summary;
    QList<SummaryLine> summary(const RowFilter& filter, SummaryGrouping grouping) override;
    std::optional<RowId> begin_within_quota(const RecordRow& row, int quota, const QDateTime& live_since_utc,
                                            QuotaCount& count) override;
    QuotaCount quota_count(const QString& job_sha256, const QString& lot, const QDateTime& live_since_utc) override;
    QList<NumberedRow> rows_after(qint64 after_id, int limit) override;
    QList<NumberedRow> newest_rows(int count) override;
    QList<StationActivity> station_activity() override;
    QList<FailureRun> failure_runs(const QList<ProgrammerName>& programmers) override;
    QStringList add_view_indexes() override;
    bool close(int bound_ms) override;
    void hurry(int grace_ms) override;

protected:
    SqlRecord(sql_store::Dialect dialect, int request_bound_ms);

    // The worker runs tick() every `tick_interval_ms` and close_connections() last.
    void start_worker(int tick_interval_ms);
    // Every derived destructor calls this first, while its members still live.
    void stop_worker();
    // For a record whose owner lets it be because its worker is stuck in the
    // driver, and then forgets it: once the driver returns, the worker ends,
    // removes its connections on its own thread and deletes the record,
    // instead of reconnecting for ever and leaving them to the process's
    // exit, which would tear them down under it.
    void let_worker_end();

    // Runs `work` on the worker and hands back its result. `work` must hold
    // what it needs by value: a request that outlives its caller's bound runs on.
    template <class T> T call(std::function<T()> work)
    {
        auto result = std::make_shared<std::optional<T>>();
        call_void([work, result] { *result = work(); });
        return std::move(**result);
    }
    void call_void(std::function<void()> work);

    // On the worker thread.
    virtual void write_row(const QString& uid, const RecordRow& row) = 0;
    // The database that answers questions, with every row written so far;
    // close_unfinished() changes rows there too, since its rows are already
    // there, and a quota is counted and begun there: never in a spool, whose
    // count no other station shares.
    virtual QSqlDatabase reading_database() = 0;
    // After a request to reading_database() failed: a server found gone is
    // to be known as such at once.
    virtual void reading_failed() {}
    virtual void tick() {}
    virtual void close_connections() = 0;

    // A message as it may be shown.
    virtual QString scrubbed(const QString& text) const { return text; }

    // The worker is stuck on something that does not answer: a request was
    // not served within its bound, or one has run for longer than that.
    bool stalled() const { return worker_ && worker_->stalled(request_bound_ms_); }

    const sql_store::Dialect dialect_;

private:
    void write(const QString& uid, const RecordRow& row);

    const int request_bound_ms_;
    std::unique_ptr<RecordWorker> worker_;
};
