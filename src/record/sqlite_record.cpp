// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/sqlite_record.h"

#include "record/sql_record.h"

namespace {

// A SqlRecord over one SQLite connection, named `connection_`, that is opened on the worker
// thread. The file's path is both what the record shows as its name and what every RecordError
// names.
class SqliteRecord : public SqlRecord {
public:
    // With a busy bound of 5000 ms, the base class is given 7000 ms.
    SqliteRecord(const QString& path, const RecordSettings& settings)
        // A request waits for other writers' locks once, plus the work itself.
        : SqlRecord(sql_store::Dialect::sqlite, settings.busy_bound_ms + 2000), path_(path),
          busy_ms_(settings.busy_bound_ms), connection_(sql_store::unique_connection_name(QStringLiteral("sqlite")))
    {
        // Nothing to do between requests: a file record is never lost.
        start_worker(60 * 60 * 1000);
    }

    // Stopped here and not left to the base: this class's members are destroyed before the base
    // destructor runs, and write_row and close_connections read `connection_`.
    ~SqliteRecord() override { stop_worker(); }

    // Goes through call_void, so the connection is opened on the same thread that later writes and
    // reads through it. A RecordError from opening or from the schema reaches open_sqlite_record.
    void connect()
    {
        call_void([this] { sql_store::open_sqlite(connection_, path_, busy_ms_, path_); });
    }

    QString shown_name() const override { return path_; }

protected:
    void write_row(const QString& uid, const RecordRow& row) override
    {
        // The `false` fetches the connection that connect() opened, without opening it again.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        sql_store::upsert_row(db, dialect_, path_, uid, row);
    }

    QSqlDatabase reading_database() override { return QSqlDatabase::database(connection_, false); }

    void close_connections() override { sql_store::remove_connection(connection_); }

private:
    const QString path_;
    const int busy_ms_;
    const QString connection_;
};

} // namespace

// On a failed open, `error` gets the RecordError's text and the result is null. The record is
// destroyed on return, which stops its worker.
std::unique_ptr<Record> open_sqlite_record(const QString& path, const RecordSettings& settings, QString& error)
{
    auto record = std::make_unique<SqliteRecord>(path, settings);
    try {
        record->connect();
    } catch (const RecordError& e) {
        error = e.text();
        return nullptr;
    }
    return record;
}
