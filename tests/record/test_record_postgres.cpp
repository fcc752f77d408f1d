// SPDX-License-Identifier: GPL-3.0-or-later
// The record on a real PostgreSQL server that the test starts, stops and
// starts again itself.
#include <mutex>

#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include "postgres_cluster.h"
#include "record/postgres_record.h"
#include "record_test_support.h"

namespace {

// Everything Qt and the record said during the run, to look for the password in.
std::mutex said_mutex;
// Grows for the whole run and is never cleared, so the_password_is_never_shown also searches
// messages from initTestCase and from every test that ran before it. It is read and written only
// under said_mutex.
QStringList said;
// The handler that was in place before keep_message. It is kept so that messages still reach it,
// and so that cleanupTestCase can put it back. When it is null, keep_message only records.
QtMessageHandler earlier_handler = nullptr;

// Keeps the text of each message and then passes the message on unchanged, so capturing it does
// not silence the usual test output.
void keep_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The lock covers only the append and is released before forwarding. A handler that logs
        // again would reenter keep_message, and holding the lock then would deadlock on the
        // non-recursive std::mutex.
        std::lock_guard<std::mutex> lock(said_mutex);
        said << text;
    }
    if (earlier_handler)
        earlier_handler(type, context, text);
}

} // namespace

// Runs Record against one PostgreSQL cluster that initTestCase creates. Each test writes to a
// database of its own and a spool folder named after its test function. Several tests stop, freeze
// or restart the server to drive Record into spooling and back, and then read the rows straight
// from the server or from the SQLite spool files. The shared checks come from record_test_support;
// this class supplies the database, the settings and the environment for writer processes.
class TestRecordPostgres : public QObject {
    Q_OBJECT

private:
    // The one server for every test. The tests that stop or freeze it start or resume it again
    // before they end successfully, because later tests connect to it.
    PostgresCluster cluster_;
    // Parent of the per-test spool folders. spool_folder joins the current test function's name
    // onto it.
    QTemporaryDir spools_;
    // Counter behind the database names: the first call to fresh_database makes record_1, the next
    // record_2, and so on for the whole run.
    int databases_ = 0;

    // A database of its own for each test; the URL holds the role's password.
    QString fresh_database()
    {
        const QString name = QStringLiteral("record_%1").arg(++databases_);
        QString out;
        // A failed create only warns and still returns the URL, so the test fails later at open
        // with the server's own reason.
        if (!cluster_.create_database(name, &out))
            qWarning("cannot create %s: %s", qPrintable(name), qPrintable(out));
        return cluster_.url(name);
    }

    // Named after the running test function, so tests never share a spool. The rows of a
    // data-driven test all share their function's folder.
    QString spool_folder() const { return spools_.filePath(QString::fromLatin1(QTest::currentTestFunction())); }

    // Settings most tests use. The 200 ms reconnect interval lets a restarted server be noticed
    // many times over within the 15000 ms QTRY waits. Tests that need another bound or interval
    // copy these and change one field.
    RecordSettings settings() const
    {
        RecordSettings s;
        s.busy_bound_ms = 3000;
        s.reconnect_interval_ms = 200;
        s.spool_folder = spool_folder();
        return s;
    }

    // Starts from the system environment, so the writer processes keep PATH and the rest. It adds
    // the same spool folder and the same 3000 ms bound as settings(), so child writers spool
    // beside the test's own record.
    QProcessEnvironment writer_environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RECORD_SPOOL"), spool_folder());
        env.insert(QStringLiteral("RECORD_BUSY_MS"), QStringLiteral("3000"));
        return env;
    }

    // The ports of the rows on the server, in the order they arrived there.
    QStringList ports_by_arrival(const QString& url)
    {
        // The URL's path is "/" followed by the database name; mid(1) drops the slash, so
        // ".../record_3" gives "record_3". The same idiom recurs below.
        const QString database = QUrl(url).path().mid(1);
        QString out;
        // Each row comes back as port:result, for example "A:passed". Ordering by id follows
        // insertion, because ids come from record_rows_id_seq.
        if (!cluster_.admin(QStringLiteral("SELECT port || ':' || result FROM record_rows ORDER BY id"), &out,
                            database))
            qWarning("%s", qPrintable(out));
        // One line per row. SkipEmptyParts drops the empty piece after the final newline, so an
        // empty table gives an empty list.
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Every row a test writes is the same sample row, differing only in port and result, which are
    // exactly what ports_by_arrival reads back.
    static RecordRow port_row(const QString& port, RecordResult result)
    {
        RecordRow r = sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                 QStringLiteral("burn"), result, 10);
        r.port = port;
        return r;
    }

    // Counts rows on disk, apart from Record's own count, so a test can check that spooled_rows
    // agrees with the files. A file that cannot be opened, or that has no record_rows table, adds
    // zero.
    static int rows_in_spool(const QString& folder)
    {
        QDirIterator files(folder, {QStringLiteral("spool-*.sqlite")}, QDir::Files);
        int count = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            // One connection name, reused for each file in turn. It is removed before the next
            // file, because addDatabase with a name still in use replaces that connection.
            const QString connection = QStringLiteral("test-spool");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(path);
                if (db.open()) {
                    QSqlQuery q(db);
                    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM record_rows")) && q.next())
                        count += q.value(0).toInt();
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }
        return count;
    }

private slots:
    // The handler is installed before the cluster is created, so messages from its creation are
    // searched too. If creation fails, Qt Test skips every test.
    void initTestCase()
    {
        earlier_handler = qInstallMessageHandler(keep_message);
        QString error;
        QVERIFY2(cluster_.create(error), qPrintable(error));
    }

    // Only the handler is restored. The messages kept in said stay.
    void cleanupTestCase() { qInstallMessageHandler(earlier_handler); }

    // Makes three broken URLs from a working one, each paired with the text the server's refusal
    // must contain.
    void a_server_out_of_reach_stops_the_open_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        const QString good = cluster_.url(QStringLiteral("postgres"));
        QString no_server = good;
        // The URL carries the cluster's folder. Pointing it at a subfolder that does not exist
        // makes the connection fail with No such file or directory.
        no_server.replace(cluster_.folder(), cluster_.folder() + QStringLiteral("/nowhere"));
        QString wrong_password = good;
        wrong_password.replace(QString::fromLatin1(QUrl::toPercentEncoding(PostgresCluster::password())),
                               QStringLiteral("wrong-Secret-42"));
        QString no_database = good;
        // The database name follows "@/" in the URL, so only that part changes.
        no_database.replace(QStringLiteral("@/postgres"), QStringLiteral("@/no_such_record"));
        QTest::newRow("no server") << no_server << "No such file or directory";
        QTest::newRow("wrong password") << wrong_password << "password authentication failed";
        QTest::newRow("no database") << no_database << "does not exist";
    }
    void a_server_out_of_reach_stops_the_open()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        QElapsedTimer took;
        took.start();
        QString error;
        QVERIFY(!Record::open(url, settings(), error));
        // An unreachable server must fail the open within 5000 ms, not hang on the connection.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        // The error names the target through masked_target and then passes on the server's reason.
        QVERIFY2(error.contains(QLatin1String("cannot reach the record server ") + masked_target(url)) &&
                     error.contains(reason),
                 qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("Secret")) && !error.contains(QLatin1String("unseen")),
                 qPrintable(error));
    }

    // This test and the next three run shared checks on a fresh database. The two checks with
    // writers also get writer_environment for their child processes.
    void burn_row_goes_from_started_to_passed() { check_started_then_passed(fresh_database(), settings()); }

    void summary_and_export_agree_with_the_rows()
    {
        check_summary_and_export_agree(fresh_database(), settings(), true);
    }

    void two_processes_and_their_lanes_lose_nothing()
    {
        check_writers_lose_nothing(fresh_database(), settings(), writer_environment());
    }

    void burn_killed_midway_leaves_a_started_row()
    {
        check_killed_burn_leaves_started_row(fresh_database(), settings(), writer_environment());
    }

    void a_lost_server_spools_and_sends_each_row_once_when_back()
    {
        const QString url = fresh_database();
        std::unique_ptr<Record> record = open_record(url, settings());
        QVERIFY(record);
        // This begin reaches the server while it is up, so a names a row already stored there.
        const Record::RowId a = record->begin(port_row(QStringLiteral("A"), RecordResult::started));
        record->append(port_row(QStringLiteral("B"), RecordResult::passed));
        QVERIFY(!record->spooling());

        QVERIFY(cluster_.stop());
        // A finish whose begin reached the server, a whole row, and a begin.
        record->finish(a, port_row(QStringLiteral("A"), RecordResult::passed));
        // The first write that fails switches the record to spooling.
        QVERIFY(record->spooling());
        record->append(port_row(QStringLiteral("C"), RecordResult::failed));
        const Record::RowId d = record->begin(port_row(QStringLiteral("D"), RecordResult::started));
        // Three spooled entries: A's finish, row C and D's begin.
        QCOMPARE(record->spooled_rows(), 3);
        QCOMPARE(rows_in_spool(spool_folder()), 3);
        // While spooling, rows() throws instead of returning a partial list.
        QVERIFY_EXCEPTION_THROWN(record->rows(), RecordError);

        QVERIFY(cluster_.start());
        // Reconnect attempts every 200 ms; this waits up to 15 s for the spool to drain.
        QTRY_VERIFY_WITH_TIMEOUT(!record->spooling() && record->spooled_rows() == 0, 15000);
        QCOMPARE(rows_in_spool(spool_folder()), 0);
        // D's begin went through the spool, yet the id d from that spooled begin still finishes
        // the row.
        record->finish(d, port_row(QStringLiteral("D"), RecordResult::passed));

        // Each row once, in the order written, A finished by its spooled update.
        QCOMPARE(ports_by_arrival(url), (QStringList{QStringLiteral("A:passed"), QStringLiteral("B:passed"),
                                                     QStringLiteral("C:failed"), QStringLiteral("D:passed")}));
        // Four rows, not five, because A's spooled finish updated its row and added none.
        QCOMPARE(record->rows().size(), 4);
    }

    // A server that hangs without closing its connections: a request fails
    // within its bound, the line is told to take no new chip, and the record
    // can be let go of within a bound although a request is stuck in it.
    void a_server_that_stops_answering_stops_the_line_and_lets_the_run_end()
    {
        const QString url = fresh_database();
        RecordSettings s = settings();
        // A 1000 ms bound makes the frozen request time out quickly.
        s.busy_bound_ms = 1000;
        std::unique_ptr<Record> record = open_record(url, s);
        QVERIFY(record);
        record->append(port_row(QStringLiteral("A"), RecordResult::passed));
        QVERIFY(!record->spooling());

        // The server keeps its connections open but stops answering them.
        QVERIFY(cluster_.freeze());
        // Thawed before the record goes, whatever fails below: its last
        // request must be able to end.
        struct Thaw {
            PostgresCluster& cluster;
            ~Thaw() { cluster.resume(); }
        } thaw{cluster_};
        // The stuck request ends after its bound, with RecordTimeout, and the record turns to
        // spooling.
        QVERIFY_EXCEPTION_THROWN(record->begin(port_row(QStringLiteral("B"), RecordResult::started)), RecordTimeout);
        QVERIFY(record->spooling());
        QElapsedTimer waited;
        waited.start();
        // With a request still stuck, close(500) returns false, and it must do so within 5000 ms.
        QVERIFY(!record->close(500));
        QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));

        // Once the server answers again, the record ends its work and goes.
        QVERIFY(cluster_.resume());
        // Once answers come again, the stuck request can end, and close returns true.
        QVERIFY(record->close(30000));
        QVERIFY(ports_by_arrival(url).contains(QStringLiteral("A:passed")));
    }

    void the_spool_is_sent_at_the_next_open()
    {
        const QString url = fresh_database();
        RecordSettings s = settings();
        s.reconnect_interval_ms = 60000; // only the next open sends it
        {
            std::unique_ptr<Record> record = open_record(url, s);
            QVERIFY(record);
            record->append(port_row(QStringLiteral("E"), RecordResult::passed));
            QVERIFY(cluster_.stop());
            record->append(port_row(QStringLiteral("F"), RecordResult::failed));
            record->append(port_row(QStringLiteral("G"), RecordResult::passed));
            QCOMPARE(record->spooled_rows(), 2);
        }
        // Out of reach at the start: the run stops, the spool waits.
        QString error;
        // With the server down, open fails. The error gives the count of waiting rows and the
        // spool folder.
        QVERIFY(!Record::open(url, s, error));
        QVERIFY2(error.contains(QLatin1String("; 2 rows wait in the spool ") + spool_folder()), qPrintable(error));
        // rows_waiting_in_spool counts the rows without a server.
        QCOMPARE(rows_waiting_in_spool(url, s), 2);
        QCOMPARE(rows_in_spool(spool_folder()), 2);

        QVERIFY(cluster_.start());
        // The first open sends the spool. The second finds nothing left and sends nothing again,
        // so the rows stay E, F, G, each once.
        for (int open = 0; open < 2; ++open) {
            std::unique_ptr<Record> record = open_record(url, s);
            QVERIFY(record);
            QVERIFY(!record->spooling());
            QCOMPARE(record->spooled_rows(), 0);
            QCOMPARE(rows_waiting_in_spool(url, s), 0);
            QCOMPARE(ports_by_arrival(url),
                     (QStringList{QStringLiteral("E:passed"), QStringLiteral("F:failed"), QStringLiteral("G:passed")}));
        }
        QCOMPARE(rows_in_spool(spool_folder()), 0);
    }

    void the_password_is_never_shown()
    {
        const QString url = fresh_database();
        const QString plain = PostgresCluster::password();
        // The URL carries the password percent-encoded, so both forms are searched.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(plain));
        QStringList outputs;

        std::unique_ptr<Record> record = open_record(url, settings());
        QVERIFY(record);
        outputs << record->shown_name();
        // The shown name hides the password as ***.
        QVERIFY(record->shown_name().contains(QLatin1String(":***@")));
        record->append(port_row(QStringLiteral("P"), RecordResult::passed));
        QBuffer exported;
        exported.open(QIODevice::WriteOnly);
        record->export_csv(exported);
        outputs << QString::fromUtf8(exported.data());

        // A writer given the URL, and writers that find the password the way
        // libpq does without it: PGPASSWORD, and ~/.pgpass.
        const QString without = cluster_.url(QUrl(url).path().mid(1), false);
        QProcessEnvironment env = writer_environment();
        ProcessRun given = run_writers(url, {QStringLiteral("given")}, 1, 2, env).first();
        QVERIFY2(given.status == 0, qPrintable(given.err));
        QVERIFY2(given.out.contains(masked_target(url)), qPrintable(given.out));
        outputs << given.out << given.err;

        QProcessEnvironment with_variable = env;
        with_variable.insert(QStringLiteral("PGPASSWORD"), plain);
        ProcessRun variable = run_writers(without, {QStringLiteral("variable")}, 1, 2, with_variable).first();
        QVERIFY2(variable.status == 0, qPrintable(variable.err));
        outputs << variable.out << variable.err;

        QTemporaryDir home;
        QFile pgpass(home.filePath(QStringLiteral(".pgpass")));
        QVERIFY(pgpass.open(QIODevice::WriteOnly));
        // The libpq password-file format, host:port:database:user:password, with wildcards for all
        // but the user.
        pgpass.write(QStringLiteral("*:*:*:%1:%2\n").arg(PostgresCluster::role(), plain).toUtf8());
        pgpass.close();
        // libpq ignores a password file that others can read, so it is made owner-only.
        pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcessEnvironment with_file = env;
        // HOME points libpq at the temporary folder to find .pgpass there.
        with_file.insert(QStringLiteral("HOME"), home.path());
        ProcessRun file = run_writers(without, {QStringLiteral("pgpass")}, 1, 2, with_file).first();
        QVERIFY2(file.status == 0, qPrintable(file.err));
        outputs << file.out << file.err;

        // Without any of them, libpq's refusal, which names no password either.
        ProcessRun refused = run_writers(without, {QStringLiteral("refused")}, 1, 2, env).first();
        // With no source of a password, the writer exits with status 1 and reports libpq's
        // message.
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(QLatin1String("no password supplied")), qPrintable(refused.err));

        // The rows of a lost server wait in the spool without the URL's secret.
        QVERIFY(cluster_.stop());
        record->append(port_row(QStringLiteral("Q"), RecordResult::passed));
        QVERIFY(record->spooling());
        // Destroying the record leaves its spool files on disk to be searched.
        record.reset();
        QVERIFY(cluster_.start());
        QDirIterator files(spool_folder(), QDir::Files);
        int spool_files = 0;
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The raw bytes are read as Latin-1, so text stored anywhere in the SQLite pages
            // becomes searchable.
            outputs << QString::fromLatin1(f.readAll());
            ++spool_files;
        }
        QVERIFY(spool_files >= 1);

        {
            std::lock_guard<std::mutex> lock(said_mutex);
            // Every message captured in the run so far, including those from the writers' runs
            // above.
            outputs << said;
        }
        for (const QString& text : outputs) {
            // A failure prints only the first 200 characters of the text that held the password.
            QVERIFY2(!text.contains(plain) && !text.contains(encoded), qPrintable(text.left(200)));
        }
    }

    void an_unknown_schema_version_is_refused()
    {
        const QString url = fresh_database();
        QVERIFY(open_record(url, settings()));
        QString out;
        // The version is changed straight in the meta table, behind the record's back.
        QVERIFY2(cluster_.admin(QStringLiteral("UPDATE vostrel_meta SET value = '7' WHERE key = 'schema_version'"),
                                &out, QUrl(url).path().mid(1)),
                 qPrintable(out));
        QString error;
        QVERIFY(!Record::open(url, settings(), error));
        QVERIFY2(error.contains(QLatin1String("has schema version 7; this program knows version 3")) &&
                     error.contains(masked_target(url)),
                 qPrintable(error));
    }

    void unfinished_rows_are_closed_as_interrupted() { check_unfinished_rows_are_closed(fresh_database(), settings()); }

    void a_version_1_record_is_brought_up_and_its_started_row_closed()
    {
        const QString url = fresh_database();
        const QString database = QUrl(url).path().mid(1);
        // Made by the stations' role, as version 1 made it.
        QString out;
        // SET ROLE makes the stations' role own the version 1 tables, which lets the record
        // upgrade them.
        QVERIFY2(cluster_.admin(QStringLiteral("SET ROLE %1; ").arg(cluster_.role()) +
                                    version_1_tables(true).join(QStringLiteral("; ")),
                                &out, database),
                 qPrintable(out));
        check_version_1_record_is_brought_up(url, settings());
        // A QVERIFY inside the helper returns only from the helper, so this stops the test here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(cluster_.admin(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'"), &out,
                               database));
        QCOMPARE(out, QStringLiteral("3"));
        // The upgraded table refuses 'maybe' through its check constraint, and the error names
        // record_rows_result_check.
        QVERIFY(!cluster_.admin(QStringLiteral("UPDATE record_rows SET result = 'maybe'"), &out, database));
        QVERIFY2(out.contains(QLatin1String("record_rows_result_check")), qPrintable(out));
    }

    void a_version_1_record_the_role_does_not_own_is_refused_with_the_reason()
    {
        const QString url = fresh_database();
        const QString database = QUrl(url).path().mid(1);
        QString out;
        // Here the admin owns the tables and the role is only granted use of them, so the upgrade
        // fails and its reason mentions the owner.
        QVERIFY2(cluster_.admin(version_1_tables(true).join(QStringLiteral("; ")) +
                                    QStringLiteral("; GRANT SELECT, INSERT, UPDATE ON vostrel_meta, record_rows TO %1; "
                                                   "GRANT USAGE ON SEQUENCE record_rows_id_seq TO %1")
                                        .arg(cluster_.role()),
                                &out, database),
                 qPrintable(out));
        QString error;
        QVERIFY(!Record::open(url, settings(), error));
        QVERIFY2(error.contains(QLatin1String("cannot bring its tables from schema version 1 to 3")) &&
                     error.contains(QLatin1String("owner")) && error.contains(masked_target(url)),
                 qPrintable(error));
        // Nothing changed: the version 1 tables stand as they were.
        QVERIFY(cluster_.admin(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'"), &out,
                               database));
        QCOMPARE(out, QStringLiteral("1"));
    }

    void a_version_2_record_is_brought_up_with_empty_jobs()
    {
        const QString url = fresh_database();
        const QString database = QUrl(url).path().mid(1);
        QString out;
        // As with version 1, the role owns the tables, so the upgrade can proceed.
        QVERIFY2(cluster_.admin(QStringLiteral("SET ROLE %1; ").arg(cluster_.role()) +
                                    version_2_tables(true).join(QStringLiteral("; ")),
                                &out, database),
                 qPrintable(out));
        check_version_2_record_is_brought_up(url, settings());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(cluster_.admin(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'"), &out,
                               database));
        QCOMPARE(out, QStringLiteral("3"));
        // The upgrade leaves the quota index over these five columns.
        QVERIFY(cluster_.admin(QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname = 'record_rows_quota'"),
                               &out, database));
        QVERIFY2(out.contains(QLatin1String("(job_sha256, lot, result, command, time_utc)")), qPrintable(out));
    }

    void a_version_2_record_the_role_does_not_own_is_refused_with_the_reason()
    {
        const QString url = fresh_database();
        const QString database = QUrl(url).path().mid(1);
        QString out;
        QVERIFY2(cluster_.admin(version_2_tables(true).join(QStringLiteral("; ")) +
                                    QStringLiteral("; GRANT SELECT, INSERT, UPDATE ON vostrel_meta, record_rows TO %1; "
                                                   "GRANT USAGE ON SEQUENCE record_rows_id_seq TO %1")
                                        .arg(cluster_.role()),
                                &out, database),
                 qPrintable(out));
        QString error;
        QVERIFY(!Record::open(url, settings(), error));
        QVERIFY2(error.contains(QLatin1String("cannot bring its tables from schema version 2 to 3")) &&
                     error.contains(QLatin1String("owner")),
                 qPrintable(error));
        QVERIFY(cluster_.admin(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'"), &out,
                               database));
        QCOMPARE(out, QStringLiteral("2"));
    }

    // A spool an earlier version left is brought to this version's tables
    // and sent like any other.
    void a_spool_of_version_2_is_still_sent()
    {
        const QString url = fresh_database();
        RecordSettings s = settings();
        s.reconnect_interval_ms = 60000; // only the next open sends it
        {
            std::unique_ptr<Record> record = open_record(url, s);
            QVERIFY(record);
            QVERIFY(cluster_.stop());
            record->append(port_row(QStringLiteral("S"), RecordResult::passed)); // makes the spool, to find its name
        }
        QDirIterator files(spool_folder(), {QStringLiteral("spool-*.sqlite")}, QDir::Files);
        QVERIFY(files.hasNext());
        const QString spool = files.next();
        QVERIFY(!files.hasNext());
        // The spool file goes along with its WAL and shared-memory files, so no old journal is
        // replayed into the file rebuilt below.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(spool + suffix);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-spool"));
            db.setDatabaseName(spool);
            QVERIFY(db.open());
            for (const QString& statement : version_2_tables(false)) {
                QSqlQuery q(db);
                QVERIFY2(q.exec(statement), qPrintable(statement));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old-spool"));
        QCOMPARE(rows_waiting_in_spool(url, s), 3);

        QVERIFY(cluster_.start());
        std::unique_ptr<Record> record = open_record(url, s);
        QVERIFY(record);
        // The open sends the old spool, leaving no rows waiting and none on disk.
        QCOMPARE(record->spooled_rows(), 0);
        QCOMPARE(rows_in_spool(spool_folder()), 0);
        const QList<StoredRow> rows = record->rows();
        QCOMPARE(rows.size(), 3);
        // The rows keep their version 2 values. job_sha256, which version 2 lacks, comes back
        // empty.
        QCOMPARE(rows[0].row_uid, QStringLiteral("interrupted-row"));
        QCOMPARE(rows[1].row.duration_ms, 4321.0);
        QCOMPARE(rows[2].row.result, RecordResult::started);
        QCOMPARE(rows[2].row.job_sha256, QString());
    }

    void quota_is_counted_and_begun_in_one_transaction() { check_quota_is_kept(fresh_database(), settings()); }

    void quota_holds_against_racing_stations() { check_quota_holds_against_a_race(fresh_database(), settings()); }

    // A quota is kept by the shared record alone: while its server is lost,
    // no burn of a quota begins (none spools), and once it is back they do.
    void a_lost_server_begins_no_burn_within_a_quota()
    {
        const QString url = fresh_database();
        std::unique_ptr<Record> record = open_record(url, settings());
        QVERIFY(record);
        // A chip under job_a and lot WO-5, begun against a limit of 5.
        const RecordRow chip =
            with_job(port_row(QStringLiteral("Q"), RecordResult::started), job_a(), QStringLiteral("WO-5"));
        QuotaCount count;
        const std::optional<Record::RowId> before = record->begin_within_quota(chip, 5, QDateTime(), count);
        QVERIFY(before);

        QVERIFY(cluster_.stop());
        // This local said hides the namespace-level message list inside this function.
        QString said;
        try {
            // The first attempt after the stop fails, names the masked target and turns on
            // spooling.
            record->begin_within_quota(chip, 5, QDateTime(), count);
        } catch (const RecordError& e) {
            said = e.text();
        }
        QVERIFY2(said.contains(masked_target(url)), qPrintable(said));
        QVERIFY(record->spooling());
        // While spooling, quota begins and counts throw instead of spooling, because the quota is
        // read only from the server.
        QVERIFY_EXCEPTION_THROWN(record->begin_within_quota(chip, 5, QDateTime(), count), RecordError);
        QVERIFY_EXCEPTION_THROWN(record->quota_count(job_a(), QStringLiteral("WO-5"), QDateTime()), RecordError);
        // Rows finished meanwhile spool as ever.
        RecordRow passed = chip;
        passed.result = RecordResult::passed;
        record->finish(*before, passed);
        // A finish spools as usual.
        QCOMPARE(record->spooled_rows(), 1);
        QCOMPARE(rows_in_spool(spool_folder()), 1);

        QVERIFY(cluster_.start());
        QTRY_VERIFY_WITH_TIMEOUT(!record->spooling() && record->spooled_rows() == 0, 15000);
        // The spooled finish counts: 1 passed, and one more begins.
        QVERIFY(record->begin_within_quota(chip, 2, QDateTime(), count));
        QCOMPARE(count.passed, 1);
        QCOMPARE(count.under_way, 1);
        // The finish updated the first Q row, and the new begin added the second.
        QCOMPARE(ports_by_arrival(url), (QStringList{QStringLiteral("Q:passed"), QStringLiteral("Q:started")}));
    }

    // A server that was lost between two chips and is not yet known to be:
    // the quota's transaction finds it gone, and the record says it is lost.
    void a_server_lost_under_the_quota_is_known_as_lost()
    {
        const QString url = fresh_database();
        RecordSettings s = settings();
        s.reconnect_interval_ms = 60000; // no tick notices it first
        std::unique_ptr<Record> record = open_record(url, s);
        QVERIFY(record);
        QVERIFY(!record->spooling());
        QVERIFY(cluster_.stop());
        QuotaCount count;
        // The quota's transaction is the first request to find the server gone.
        QVERIFY_EXCEPTION_THROWN(
            record->begin_within_quota(
                with_job(port_row(QStringLiteral("L"), RecordResult::started), job_a(), QStringLiteral("WO-6")), 5,
                QDateTime(), count),
            RecordError);
        QVERIFY(record->spooling());
        // A failed quota begin leaves nothing in the spool.
        QCOMPARE(rows_in_spool(spool_folder()), 0);
        QVERIFY(cluster_.start());
    }

    void awkward_lots_and_labels_are_kept_as_written()
    {
        const QString url = fresh_database();
        check_awkward_lots_and_labels_are_kept(url, settings(), true);
        if (QTest::currentTestFailed())
            return;
        QString out;
        QVERIFY(cluster_.admin(QStringLiteral("SELECT COUNT(*) FROM record_rows"), &out, QUrl(url).path().mid(1)));
        // One row for each awkward value written.
        QCOMPARE(out.toInt(), awkward_values().size());
    }

    void summary_by_day_takes_the_local_day_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // The two zones lie on opposite sides of UTC.
        QTest::newRow("New York") << QByteArray("America/New_York");
        QTest::newRow("Auckland") << QByteArray("Pacific/Auckland");
    }
    void summary_by_day_takes_the_local_day()
    {
        QFETCH(QByteArray, zone);
        // Constructed from the row's zone name and kept until the end of the test.
        const LocalZone local(zone);
        check_summary_by_local_day(fresh_database(), settings());
    }
};

// QTEST_GUILESS_MAIN builds main on a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRecordPostgres)
#include "test_record_postgres.moc"
