// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/sql_record.h"

// The record starts with no worker: each derived class calls start_worker() itself, and
// `request_bound_ms` is the bound that call_void() gives every request it hands to the worker.
SqlRecord::SqlRecord(sql_store::Dialect dialect, int request_bound_ms)
    : dialect_(dialect), request_bound_ms_(request_bound_ms)
{
}

SqlRecord::~SqlRecord()
{
    // A derived destructor must already have called stop_worker(). Otherwise the worker's lambdas
    // could still call tick() or close_connections() on a record whose derived part is gone.
    Q_ASSERT(!worker_);
}

void SqlRecord::start_worker(int tick_interval_ms)
{
    // The three lambdas capture `this`, so the worker calls this record's tick() and
    // close_connections(). The worker must therefore end before the record does.
    worker_ = std::make_unique<RecordWorker>([this] { tick(); }, tick_interval_ms, [this] { close_connections(); });
}

void SqlRecord::stop_worker()
{
    if (worker_) {
        // The worker is stopped before it is reset, and the null `worker_` then marks the record
        // as stopped. A second call, or the destructor's assertion, finds nothing left to do.
        worker_->stop();
        worker_.reset();
    }
}

// With no worker running, nothing happens and the record is not deleted. Once a worker exists, the
// caller must not touch the record again after this call.
void SqlRecord::let_worker_end()
{
    // The record is nobody's now: its worker, once the driver lets it go,
    // ends and takes the record with it.
    if (worker_)
        worker_->let_end([this] { delete this; });
}

bool SqlRecord::close(int bound_ms)
{
    // If the worker does not stop within `bound_ms`, it is kept, so a later close() or hurry() can
    // still reach it. With no worker at all, the result is true at once.
    if (worker_ && !worker_->stop_within(bound_ms))
        return false;
    worker_.reset();
    return true;
}

void SqlRecord::hurry(int grace_ms)
{
    // The deadline is `grace_ms` from this moment, not from the start of any request.
    if (worker_)
        worker_->set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms));
}

void SqlRecord::call_void(std::function<void()> work)
{
    try {
        // Each caught type is thrown again as the same type, with its text passed through
        // scrubbed() so that only a showable message leaves the record.
        worker_->run(work, request_bound_ms_);
    } catch (const RecordTimeout& e) {
        throw RecordTimeout(scrubbed(e.text()));
    } catch (const RecordError& e) {
        throw RecordError(scrubbed(e.text()));
    }
}

void SqlRecord::write(const QString& uid, const RecordRow& row)
{
    // The uid and the row are captured by value, because a request that outlives its caller's
    // bound keeps running on the worker.
    call_void([this, uid, row] { write_row(uid, row); });
}

namespace {

RecordRow started_row(const RecordRow& row)
{
    // The caller's row is copied and forced to `started` with no reason. A row without a time gets
    // the current UTC time here, on the caller's thread.
    RecordRow started = row;
    started.result = RecordResult::started;
    started.reason.clear();
    if (!started.time_utc.isValid())
        started.time_utc = QDateTime::currentDateTimeUtc();
    return started;
}

} // namespace

Record::RowId SqlRecord::begin(const RecordRow& row)
{
    // Each begin() makes a fresh uid. finish() writes under the same uid, so the upsert replaces
    // this started row instead of adding a second one.
    const RowId id{new_row_uid()};
    write(id.uid, started_row(row));
    return id;
}

std::optional<Record::RowId> SqlRecord::begin_within_quota(const RecordRow& row, int quota,
                                                           const QDateTime& live_since_utc, QuotaCount& count)
{
    // The name is read here on the caller's thread and copied into the request, like every other
    // value the worker needs.
    const QString shown = shown_name();
    const RowId id{new_row_uid()};
    const RecordRow started = started_row(row);
    struct Outcome {
        bool begun = false;
        QuotaCount count;
    };
    // The count and the begun row are one request. On RecordError, reading_failed() runs on the
    // worker before the error goes on to the caller.
    const Outcome outcome = call<Outcome>([this, shown, id, started, quota, live_since_utc] {
        try {
            QSqlDatabase db = reading_database();
            Outcome o;
            o.begun =
                sql_store::begin_within_quota(db, dialect_, shown, id.uid, started, quota, live_since_utc, o.count);
            return o;
        } catch (const RecordError&) {
            reading_failed();
            throw;
        }
    });
    // The count is handed back even when the quota refused the burn, so the caller sees why. For
    // example, quota 10 with 8 passed and 2 under way gives no row and that count.
    count = outcome.count;
    if (!outcome.begun)
        return std::nullopt;
    return id;
}

QuotaCount SqlRecord::quota_count(const QString& job_sha256, const QString& lot, const QDateTime& live_since_utc)
{
    const QString shown = shown_name();
    return call<QuotaCount>([this, shown, job_sha256, lot, live_since_utc] {
        try {
            QSqlDatabase db = reading_database();
            return sql_store::quota_count(db, dialect_, shown, job_sha256, lot, live_since_utc);
        } catch (const RecordError&) {
            reading_failed();
            throw;
        }
    });
}

void SqlRecord::finish(const RowId& id, const RecordRow& row)
{
    // Only a final result may finish a row. Writing `started` again would be ignored by the upsert
    // anyway, since it updates only for results other than `started`.
    if (row.result == RecordResult::started)
        throw RecordError(
            QStringLiteral("a row for %1 needs a result, passed, failed or interrupted").arg(shown_name()));
    RecordRow finished = row;
    if (!finished.time_utc.isValid())
        finished.time_utc = QDateTime::currentDateTimeUtc();
    write(id.uid, finished);
}

void SqlRecord::append(const RecordRow& row)
{
    // A fresh uid means append() inserts one finished row that no begin() preceded.
    finish(RowId{new_row_uid()}, row);
}

QList<StoredRow> SqlRecord::close_unfinished(const QString& station, const QString& serial_number,
                                             const QString& except_run_id)
{
    // Rows of programmers without a serial number cannot be told apart: another
    // port's live burn may be among them.
    if (serial_number.isEmpty())
        return {};
    const QString shown = shown_name();
    return call<QList<StoredRow>>([this, shown, station, serial_number, except_run_id] {
        QSqlDatabase db = reading_database();
        return sql_store::close_unfinished(db, dialect_, shown, station, serial_number, except_run_id);
    });
}

QList<StoredRow> SqlRecord::rows_matching(const RowFilter& filter)
{
    const QString shown = shown_name();
    return call<QList<StoredRow>>([this, shown, filter] {
        QSqlDatabase db = reading_database();
        return sql_store::read_rows(db, dialect_, shown, filter);
    });
}

RecordTotals SqlRecord::totals_today(const QString& station, const QString& key_file_sha256, const QString& command)
{
    const QString shown = shown_name();
    // The start of today is computed once on the caller's thread, so a request that runs past
    // midnight still counts from the same instant.
    const QDateTime since = start_of_today_utc();
    return call<RecordTotals>([this, shown, since, station, key_file_sha256, command] {
        QSqlDatabase db = reading_database();
        return sql_store::totals_since(db, dialect_, shown, since, station, key_file_sha256, command);
    });
}

QList<SummaryLine> SqlRecord::summary(const RowFilter& filter, SummaryGrouping grouping)
{
    const QString shown = shown_name();
    return call<QList<SummaryLine>>([this, shown, filter, grouping] {
        QSqlDatabase db = reading_database();
        return sql_store::summary(db, dialect_, shown, filter, grouping);
    });
}
