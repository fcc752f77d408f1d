// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/postgres_record.h"

#include <atomic>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "record/postgres_target.h"
#include "record/sql_record.h"

namespace {

// One spool per server and database, whatever the password or the URL's spelling.
QString spool_path(const PostgresTarget& target, const RecordSettings& settings)
{
    const QByteArray digest = QCryptographicHash::hash(target.identity.toUtf8(), QCryptographicHash::Sha256);
    return QDir(spool_folder(settings))
        .filePath(QStringLiteral("spool-%1.sqlite").arg(QString::fromLatin1(digest.toHex().left(16))));
}

// Rows sent in one server transaction while the spool stays locked.
constexpr int spool_batch = 200;

class PostgresRecord : public SqlRecord {
public:
    PostgresRecord(const QString& url, const PostgresTarget& target, const RecordSettings& settings,
                   int connect_timeout_s)
        // A request may wait behind one reconnection attempt and a busy server.
        : SqlRecord(sql_store::Dialect::postgresql, settings.busy_bound_ms + 2 * connect_timeout_s * 1000 + 2000),
          target_(target), settings_(settings), shown_(masked_target(url)),
          secrets_(secrets_in(url) << target.password),
          server_connection_(sql_store::unique_connection_name(QStringLiteral("server"))),
          spool_connection_(sql_store::unique_connection_name(QStringLiteral("spool"))),
          spool_path_(spool_path(target, settings))
    {
        start_worker(settings.reconnect_interval_ms);
    }

    ~PostgresRecord() override { stop_worker(); }

    using SqlRecord::let_worker_end;

    void connect()
    {
        call_void([this] {
            connect_server();
            QSqlDatabase db = QSqlDatabase::database(server_connection_, false);
            sql_store::prepare_schema(db, dialect_, shown_);
            // Rows an earlier run left in the spool go first.
            if (QFile::exists(spool_path_)) {
                open_spool();
                send_spool();
            }
            publish();
        });
    }

    QString shown_name() const override { return shown_; }
    bool spooling() const override { return spooling_ || stalled(); }
    int spooled_rows() const override { return spooled_shown_; }

protected:
    void write_row(const QString& uid, const RecordRow& row) override
    {
        // While rows wait in the spool, new ones queue behind them, so that the
        // server receives every row in the order it was written.
        if (server_up_ && spooled_ > 0)
            send_spool();
        if (server_up_ && spooled_ == 0) {
            try {
                QSqlDatabase db = QSqlDatabase::database(server_connection_, false);
                if (db.isOpen()) {
                    sql_store::upsert_row(db, dialect_, shown_, uid, row);
                    return;
                }
            } catch (const RecordError&) {
                if (server_alive())
                    throw;
            }
            mark_lost();
        }
        open_spool();
        QSqlDatabase spool = QSqlDatabase::database(spool_connection_, false);
        sql_store::upsert_row(spool, sql_store::Dialect::sqlite, spool_path_, uid, row);
        spooled_ = sql_store::count_rows(spool, spool_path_);
        publish();
    }

    QSqlDatabase reading_database() override
    {
        if (server_up_ && spooled_ > 0)
            send_spool();
        if (server_up_ && !QSqlDatabase::database(server_connection_, false).isOpen())
            mark_lost();
        if (!server_up_)
            throw RecordError(QStringLiteral("the record server %1 is out of reach; %2 rows wait in the spool %3")
                                  .arg(shown_)
                                  .arg(spooled_)
                                  .arg(spool_path_));
        return QSqlDatabase::database(server_connection_, false);
    }

    void reading_failed() override
    {
        // The lanes are to wait for the server, not try it again and again.
        if (server_up_ && !server_alive())
            mark_lost();
    }

    void tick() override
    {
        if (server_up_ && spooled_ == 0) {
            // A server that went away between rows is noticed now, not at the
            // next chip's row: the lanes wait for it before a chip is seated.
            if (!answers())
                mark_lost();
            return;
        }
        if (!server_up_) {
            try {
                connect_server();
            } catch (const RecordError&) {
                return;
            }
        }
        send_spool();
        publish();
    }

    void close_connections() override
    {
        sql_store::remove_connection(server_connection_);
        sql_store::remove_connection(spool_connection_);
    }

    QString scrubbed(const QString& text) const override { return without_secrets(text, secrets_); }

private:
    void connect_server()
    {
        if (!QSqlDatabase::contains(server_connection_)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), server_connection_);
            if (!db.isValid())
                throw RecordError(
                    QStringLiteral("cannot reach the record server %1: Qt's PostgreSQL driver is missing (package "
                                   "libqt5sql5-psql)")
                        .arg(shown_));
            db.setHostName(target_.host);
            db.setDatabaseName(target_.dbname);
            db.setUserName(target_.user);
            db.setPassword(target_.password);
            db.setPort(target_.port);
            db.setConnectOptions(target_.connect_options);
        }
        QSqlDatabase db = QSqlDatabase::database(server_connection_, false);
        db.close();
        if (!db.open())
            throw RecordError(QStringLiteral("cannot reach the record server %1: %2")
                                  .arg(shown_, scrubbed(sql_store::reason_of(db.lastError()))));
        // A statement that waits on a lock or a stalled server ends within the
        // bound; the server's notices (a table already there) are no news.
        const QString what = QStringLiteral("cannot set it up");
        sql_store::exec(db, QStringLiteral("SET statement_timeout = %1").arg(settings_.busy_bound_ms), shown_, what);
        sql_store::exec(db, QStringLiteral("SET client_min_messages = warning"), shown_, what);
        server_up_ = true;
    }

    // After a failed statement: is the connection still there, so that the
    // failure was the statement's own?
    bool server_alive()
    {
        // A connection libpq has seen break reports itself closed.
        QSqlDatabase db = QSqlDatabase::database(server_connection_, false);
        if (!db.isOpen())
            return false;
        QSqlQuery q(db);
        q.exec(QStringLiteral("ROLLBACK"));
        return db.isOpen() && q.exec(QStringLiteral("SELECT 1")) && q.next();
    }

    bool answers()
    {
        QSqlDatabase db = QSqlDatabase::database(server_connection_, false);
        QSqlQuery q(db);
        return db.isOpen() && q.exec(QStringLiteral("SELECT 1")) && q.next();
    }

    void mark_lost()
    {
        server_up_ = false;
        QSqlDatabase db = QSqlDatabase::database(server_connection_, false);
        db.close();
        publish();
    }

    void open_spool()
    {
        if (QSqlDatabase::contains(spool_connection_))
            return;
        const QString folder = QFileInfo(spool_path_).absolutePath();
        if (!QDir().mkpath(folder))
            throw RecordError(
                QStringLiteral("the record server %1 is out of reach and the spool folder %2 cannot be made")
                    .arg(shown_, folder));
        // The rows of the spool are no one else's business.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSqlDatabase spool;
        try {
            spool = sql_store::open_sqlite(spool_connection_, spool_path_, settings_.busy_bound_ms, spool_path_);
        } catch (...) {
            spool = QSqlDatabase();
            sql_store::remove_connection(spool_connection_);
            throw;
        }
        QSqlQuery names(spool);
        names.prepare(QStringLiteral("INSERT INTO vostrel_meta (key, value) VALUES ('spool_for', ?) "
                                     "ON CONFLICT (key) DO NOTHING"));
        names.addBindValue(shown_);
        names.exec();
        spooled_ = sql_store::count_rows(spool, spool_path_);
    }

    // Sends the spool to the server, oldest first, a batch per transaction.
    // A batch leaves the spool only once the server has committed it; should
    // the spool's delete be lost, the batch is sent again and its row uids
    // make the second sending change nothing.
    void send_spool()
    {
        if (!QSqlDatabase::contains(spool_connection_)) {
            if (!QFile::exists(spool_path_))
                return;
            open_spool();
        }
        QSqlDatabase spool = QSqlDatabase::database(spool_connection_, false);
        QSqlDatabase server = QSqlDatabase::database(server_connection_, false);
        for (;;) {
            // The spool stays locked while its batch is under way, so that two
            // processes of one station never send the same rows out of order.
            sql_store::exec(spool, QStringLiteral("BEGIN IMMEDIATE"), spool_path_, QStringLiteral("cannot lock it"));
            try {
                const QList<sql_store::SpooledRow> batch =
                    sql_store::read_first_rows(spool, sql_store::Dialect::sqlite, spool_path_, spool_batch);
                if (batch.isEmpty()) {
                    sql_store::exec(spool, QStringLiteral("COMMIT"), spool_path_, QStringLiteral("cannot commit"));
                    spooled_ = 0;
                    return;
                }
                try {
                    if (!server.isOpen())
                        throw RecordError(QStringLiteral("the connection is closed"));
                    const QString what = QStringLiteral("cannot send the spool");
                    sql_store::exec(server, QStringLiteral("BEGIN"), shown_, what);
                    for (const sql_store::SpooledRow& r : batch)
                        sql_store::upsert_row(server, dialect_, shown_, r.stored.row_uid, r.stored.row);
                    sql_store::exec(server, QStringLiteral("COMMIT"), shown_, what);
                } catch (const RecordError&) {
                    if (server_alive())
                        throw;
                    mark_lost();
                    QSqlQuery(spool).exec(QStringLiteral("ROLLBACK"));
                    return;
                }
                sql_store::delete_rows_through(spool, spool_path_, batch.last().id);
                sql_store::exec(spool, QStringLiteral("COMMIT"), spool_path_, QStringLiteral("cannot commit"));
                spooled_ = sql_store::count_rows(spool, spool_path_);
            } catch (...) {
                QSqlQuery(spool).exec(QStringLiteral("ROLLBACK"));
                throw;
            }
        }
    }

    void publish()
    {
        spooling_ = !server_up_;
        spooled_shown_ = spooled_;
    }

    const PostgresTarget target_;
    const RecordSettings settings_;
    const QString shown_;
    const QStringList secrets_;
    const QString server_connection_;
    const QString spool_connection_;
    const QString spool_path_;

    // The worker's own.
    bool server_up_ = false;
    int spooled_ = 0;

    // What other threads may ask.
    std::atomic<bool> spooling_{false};
    std::atomic<int> spooled_shown_{0};
};

} // namespace

QString spool_folder(const RecordSettings& settings)
{
    if (!settings.spool_folder.isEmpty())
        return settings.spool_folder;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rule: a relative value is invalid and ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vostrel");
}

std::unique_ptr<Record> open_postgres_record(const QString& url, const RecordSettings& settings, QString& error)
{
    const int connect_timeout_s = std::max(2, (settings.busy_bound_ms + 999) / 1000);
    QString reason;
    const std::optional<PostgresTarget> target = parse_postgres_target(url, connect_timeout_s, reason);
    if (!target) {
        error = QStringLiteral("cannot use the record server %1: %2")
                    .arg(masked_target(url), without_secrets(reason, secrets_in(url)));
        return nullptr;
    }
    auto record = std::make_unique<PostgresRecord>(url, *target, settings, connect_timeout_s);
    try {
        record->connect();
    } catch (const RecordTimeout& e) {
        // A server that took the login and then never answered holds the
        // worker inside libpq, where nothing can call it back: the record is
        // let be, not destroyed here (which would wait for the worker for
        // ever); its worker deletes it once libpq lets go, if ever.
        error = e.text();
        record.release()->let_worker_end();
        return nullptr;
    } catch (const RecordError& e) {
        error = e.text();
        record.reset();
        const int waiting = rows_waiting_in_spool(url, settings);
        if (waiting > 0)
            error += QStringLiteral("; %1 rows wait in the spool %2").arg(waiting).arg(spool_path(*target, settings));
        return nullptr;
    }
    return record;
}

int rows_waiting_in_spool(const QString& url, const RecordSettings& settings)
{
    QString reason;
    const std::optional<PostgresTarget> target = parse_postgres_target(url, 2, reason);
    if (!target)
        return 0;
    const QString path = spool_path(*target, settings);
    if (!QFile::exists(path))
        return 0;
    const QString connection = sql_store::unique_connection_name(QStringLiteral("spool-count"));
    int count = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busy_bound_ms));
        if (db.open()) {
            try {
                count = sql_store::count_rows(db, path);
            } catch (const RecordError&) {
                count = 0;
            }
        }
    }
    sql_store::remove_connection(connection);
    return count;
}
