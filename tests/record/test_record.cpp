// SPDX-License-Identifier: GPL-3.0-or-later
// The record's CSV and SQLite back ends, and what every back end shares.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "record/csv_record.h"
#include "record_test_support.h"

namespace {

QByteArray read_file(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file size limit on this process while it lives: a write past it is cut
// short (EFBIG), with SIGXFSZ ignored so that the process goes on.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &earlier_);
        earlier_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = earlier_;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &earlier_);
        std::signal(SIGXFSZ, earlier_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit earlier_{};
    void (*earlier_handler_)(int) = nullptr;
};

// A tmpfs of 64 KiB on a folder, filled up on demand, gone with the object.
class SmallDisk {
public:
    ~SmallDisk()
    {
        unfill();
        if (!folder_.isEmpty())
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }

    bool mount(const QString& folder)
    {
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
            return false;
        folder_ = folder;
        return true;
    }

    // Writes `filler` until the disk is full.
    bool fill(const QString& filler)
    {
        filler_ = filler;
        QFile f(filler);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(512, 'x');
        for (int i = 0; i < 1000; ++i) {
            if (f.write(block) != block.size())
                return true;
        }
        return false; // never full: not the disk this test made
    }

    void unfill()
    {
        if (!filler_.isEmpty())
            QFile::remove(filler_);
        filler_.clear();
    }

private:
    QString folder_;
    QString filler_;
};

} // namespace

class TestRecord : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Runs statements on the file through a connection of the test's own.
    static bool on_sqlite_file(const QString& file, const QStringList& statements,
                               const std::function<void(QSqlDatabase&)>& while_open = {})
    {
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-side"));
            db.setDatabaseName(file);
            ok = db.open();
            for (const QString& s : statements) {
                QSqlQuery q(db);
                if (ok && !q.exec(s)) {
                    qWarning("%s: %s", qPrintable(s), qPrintable(q.lastError().text()));
                    ok = false;
                }
            }
            if (ok && while_open)
                while_open(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test-side"));
        return ok;
    }

private slots:
    void masked_targets_hide_passwords_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        auto row = [](const char* name, const char* target, const char* shown) {
            QTest::newRow(name) << QString::fromUtf8(target) << QString::fromUtf8(shown);
        };
        row("user and password", "postgresql://line:secret@db.example/record",
            "postgresql://line:***@db.example/record");
        row("escaped password", "postgres://line:p%40ss@db:5432/record?sslmode=require",
            "postgres://line:***@db:5432/record?sslmode=require");
        row("unescaped @ in password", "postgresql://line:a@b@db/record", "postgresql://line:***@db/record");
        row("unescaped ? and / in password", "postgresql://line:a?b/c@db/record?sslmode=require",
            "postgresql://line:***@db/record?sslmode=require");
        row("port and no user part", "postgresql://db:5433/record", "postgresql://db:5433/record");
        row("no password", "postgresql://line@db/record", "postgresql://line@db/record");
        row("password parameter", "postgresql://db/record?user=line&password=secret&sslmode=verify-full",
            "postgresql://db/record?user=line&password=***&sslmode=verify-full");
        row("socket folder", "postgresql://line:secret@/record?host=/run/postgresql",
            "postgresql://line:***@/record?host=/run/postgresql");
        row("no user part", "postgresql:///record?host=/run/postgresql", "postgresql:///record?host=/run/postgresql");
        row("key=value", "host=db password=secret dbname=record", "host=db password=*** dbname=record");
        row("key=value quoted", "host=db password='se cret' dbname=record", "host=db password=*** dbname=record");
        row("ssl key password", "host=db sslpassword=secret", "host=db sslpassword=***");
        row("file", "/var/lib/vostrel/line.sqlite", "/var/lib/vostrel/line.sqlite");
    }
    void masked_targets_hide_passwords()
    {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        QCOMPARE(masked_target(target), shown);
    }

    void the_target_names_the_back_end_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("kind"); // -1: none
        QTest::newRow("csv") << "/data/line.csv" << int(RecordKind::csv);
        QTest::newRow("CSV") << "LINE.CSV" << int(RecordKind::csv);
        QTest::newRow("sqlite") << "line.sqlite" << int(RecordKind::sqlite);
        QTest::newRow("db") << "/data/line.db" << int(RecordKind::sqlite);
        QTest::newRow("postgresql") << "postgresql://db/record" << int(RecordKind::postgresql);
        QTest::newRow("postgres") << "postgres://db/record" << int(RecordKind::postgresql);
        QTest::newRow("text file") << "line.txt" << -1;
        QTest::newRow("other URL") << "mysql://db/record" << -1;
    }
    void the_target_names_the_back_end()
    {
        QFETCH(QString, target);
        QFETCH(int, kind);
        const std::optional<RecordKind> found = record_kind(target);
        QCOMPARE(found ? int(*found) : -1, kind);
        if (kind == -1) {
            QString error;
            QVERIFY(!Record::open(target, {}, error));
            QVERIFY2(error.contains(target), qPrintable(error));
        }
    }

    void a_url_libpq_refuses_is_named_without_its_password()
    {
        QString error;
        QVERIFY(!Record::open(QStringLiteral("postgresql://line:s3cr%zzet@db/record"), {}, error));
        QVERIFY2(error.contains(QLatin1String("postgresql://line:***@db/record")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("s3cr")), qPrintable(error));
    }

    void csv_lines_keep_todays_format()
    {
        const QString file = path(QStringLiteral("line.csv"));
        {
            std::unique_ptr<Record> record = open_record(file);
            QVERIFY(record);
            RecordRow passed =
                sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                           QStringLiteral("burn"), RecordResult::passed, 1234.4,
                           QDateTime::fromString(QStringLiteral("2024-05-01T08:30:00.250Z"), Qt::ISODateWithMs));
            passed.key_file = QStringLiteral("/keys/a,b \"c\".txt");
            passed.reason = QStringLiteral("succeeded"); // no reason is shown for a success
            passed = with_job(passed, job_a(), QStringLiteral("WO-1042"), QStringLiteral("VX-220, \"rev B\""));
            record->append(passed);

            RecordRow burn = passed;
            burn.time_utc = burn.time_utc.addSecs(60);
            burn.port = QStringLiteral("/dev/ttyUSB1");
            burn.serial_number.clear();
            burn.chip = QStringLiteral("none");
            burn.key_file.clear();
            burn.key_file_sha256.clear();
            burn.job_sha256.clear();
            burn.lot.clear();
            burn.label.clear();
            const qint64 before = QFileInfo(file).size();
            const Record::RowId id = record->begin(burn);
            QCOMPARE(QFileInfo(file).size(), before); // the CSV file has no "started" line
            burn.result = RecordResult::failed;
            burn.reason = QStringLiteral("burn_not_completed");
            burn.duration_ms = 99.6;
            record->finish(id, burn);
        }
        {
            std::unique_ptr<Record> again = open_record(file);
            QVERIFY(again);
            RecordRow version =
                sample_row(QString(), QString(), QString(), QStringLiteral("version"), RecordResult::failed, 7,
                           QDateTime::fromString(QStringLiteral("2024-05-01T09:00:00.000Z"), Qt::ISODateWithMs));
            version.reason = QStringLiteral("no_reply");
            version.key_file.clear();
            version.key_file_sha256.clear();
            again->append(version);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The columns of earlier versions, then the job's.
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 QStringLiteral(
                     "time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,reason,duration_ms,"
                     "job_sha256,lot,label,firmware_version\n"
                     "2024-05-01T08:30:00.250Z,burn,/dev/ttyUSB0,005,KIRN,\"/keys/a,b \"\"c\"\".txt\",aa11,"
                     "succeeded,,1234,%1,WO-1042,\"VX-220, \"\"rev B\"\"\",2.3\n"
                     "2024-05-01T08:31:00.250Z,burn,/dev/ttyUSB1,,none,,,failed,burn_not_completed,100,,,,2.3\n"
                     "2024-05-01T09:00:00.000Z,version,/dev/ttyUSB0,,,,,failed,no_reply,7,,,,\n")
                     .arg(job_a()));
    }

    void csv_record_is_asked_by_reading_it()
    {
        check_summary_and_export_agree(path(QStringLiteral("asked.csv")), {}, false);
        if (QTest::currentTestFailed())
            return;
        std::unique_ptr<Record> record = open_record(path(QStringLiteral("asked.csv")));
        QVERIFY_EXCEPTION_THROWN(
            record->summary(RowFilter{QDateTime(), QStringLiteral("line-1"), QString(), QDateTime()}), RecordError);
        // Nor exports one station's rows: it has none.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY_EXCEPTION_THROWN(
            record->export_csv(out, RowFilter{QDateTime(), QStringLiteral("line-1"), QString(), QDateTime()}),
            RecordError);
        QVERIFY(record->close_unfinished(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("run-2"))
                    .isEmpty());
    }

    void sqlite_burn_row_goes_from_started_to_passed()
    {
        const QString file = path(QStringLiteral("burn.sqlite"));
        check_started_then_passed(file, {});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(on_sqlite_file(file, {}, [](QSqlDatabase& db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
            QVERIFY(q.exec(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("3"));
        }));
    }

    void sqlite_summary_and_export_agree_with_the_rows()
    {
        check_summary_and_export_agree(path(QStringLiteral("summary.db")), {}, true);
    }

    void sqlite_from_two_processes_and_their_lanes_loses_nothing()
    {
        check_writers_lose_nothing(path(QStringLiteral("shared.sqlite")), {}, QProcessEnvironment::systemEnvironment());
    }

    void sqlite_burn_killed_midway_leaves_a_started_row()
    {
        check_killed_burn_leaves_started_row(path(QStringLiteral("killed.sqlite")), {},
                                             QProcessEnvironment::systemEnvironment());
    }

    void a_busy_sqlite_file_fails_the_write_within_the_bound()
    {
        const QString file = path(QStringLiteral("busy.sqlite"));
        RecordSettings settings;
        settings.busy_bound_ms = 300;
        std::unique_ptr<Record> record = open_record(file, settings);
        QVERIFY(record);
        const RecordRow row = sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                         QStringLiteral("burn"), RecordResult::passed, 5);
        // Another writer holds the file's write lock all along.
        QVERIFY(on_sqlite_file(file, {QStringLiteral("BEGIN IMMEDIATE")}, [&](QSqlDatabase&) {
            QElapsedTimer waited;
            waited.start();
            QString message;
            try {
                record->append(row);
            } catch (const RecordError& e) {
                message = e.text();
            }
            QVERIFY2(message.contains(QLatin1String("locked by another writer")) && message.contains(file),
                     qPrintable(message));
            QVERIFY2(waited.elapsed() >= 250 && waited.elapsed() < 3000, qPrintable(QString::number(waited.elapsed())));
        }));
        record->append(row); // and writes again once the lock is gone
        QCOMPARE(record->rows().size(), 1);
    }

    void an_unknown_schema_or_a_foreign_file_is_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("said");
        QTest::newRow("newer schema") << "newer.sqlite" << QByteArray()
                                      << QStringList{QStringLiteral(
                                             "UPDATE vostrel_meta SET value = '7' WHERE key = 'schema_version'")}
                                      << "has schema version 7; this program knows version 3";
        QTest::newRow("table of another program")
            << "foreign.sqlite" << QByteArray() << QStringList{QStringLiteral("DELETE FROM vostrel_meta")}
            << "without a schema version";
        QTest::newRow("not a database") << "text.sqlite" << QByteArray("not a database, some text\n") << QStringList()
                                        << "text.sqlite";
    }
    void an_unknown_schema_or_a_foreign_file_is_refused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, statements);
        QFETCH(QString, said);
        const QString file = path(name);
        if (content.isEmpty()) {
            QVERIFY(open_record(file));
            QVERIFY(on_sqlite_file(file, statements));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        }
        QString error;
        QVERIFY(!Record::open(file, {}, error));
        QVERIFY2(error.contains(said) && error.contains(file), qPrintable(error));
    }

    void sqlite_unfinished_rows_are_closed_as_interrupted()
    {
        check_unfinished_rows_are_closed(path(QStringLiteral("unfinished.sqlite")), {});
    }

    void a_version_1_sqlite_record_is_brought_up_and_its_started_row_closed()
    {
        const QString file = path(QStringLiteral("version1.sqlite"));
        QVERIFY(on_sqlite_file(file, version_1_tables(false)));
        check_version_1_record_is_brought_up(file, {});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(on_sqlite_file(file, {}, [](QSqlDatabase& db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("3"));
            // The rows keep their ids, and the result is still checked.
            QVERIFY(q.exec(QStringLiteral("SELECT id FROM record_rows WHERE row_uid = 'killed-row'")) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QVERIFY(!q.exec(QStringLiteral("UPDATE record_rows SET result = 'maybe' WHERE id = 1")));
        }));
    }

    void a_version_2_sqlite_record_is_brought_up_with_empty_jobs()
    {
        const QString file = path(QStringLiteral("version2.sqlite"));
        QVERIFY(on_sqlite_file(file, version_2_tables(false)));
        check_version_2_record_is_brought_up(file, {});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(on_sqlite_file(file, {}, [](QSqlDatabase& db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT value FROM vostrel_meta WHERE key = 'schema_version'")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("3"));
            // A row written as version 2 wrote it takes the empty job.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO record_rows (row_uid, run_id, time_utc, command, port, "
                                          "serial_number, chip, key_file, key_file_sha256, result, reason, "
                                          "duration_ms, station, operator_name, program_version) VALUES ('v2', "
                                          "'r', '2026-01-01T00:00:00.000Z', 'burn', 'p', '', '', '', '', 'passed', "
                                          "'', 1, 's', 'o', 'v')")));
            QVERIFY(q.exec(QStringLiteral("SELECT lot, job_sha256 FROM record_rows WHERE row_uid = 'v2'")) && q.next());
            QCOMPARE(q.value(0).toString(), QString());
            // The quota is counted from its index.
            QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                                          "'record_rows_quota'")) &&
                    q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }));
    }

    void sqlite_quota_is_counted_and_begun_in_one_transaction()
    {
        check_quota_is_kept(path(QStringLiteral("quota.sqlite")), {});
    }

    void sqlite_quota_holds_against_racing_stations()
    {
        check_quota_holds_against_a_race(path(QStringLiteral("race.sqlite")), {});
    }

    void a_csv_record_keeps_no_quota()
    {
        std::unique_ptr<Record> record = open_record(path(QStringLiteral("quota.csv")));
        QVERIFY(record);
        QuotaCount count;
        const RecordRow chip = with_job(sample_row(QString(), QStringLiteral("005"), QStringLiteral("KIRN"),
                                                   QStringLiteral("burn"), RecordResult::started, 0),
                                        job_a(), QStringLiteral("WO-1"));
        QString said;
        try {
            record->begin_within_quota(chip, 5, QDateTime::currentDateTimeUtc(), count);
        } catch (const RecordError& e) {
            said = e.text();
        }
        QVERIFY2(said.contains(QLatin1String("a quota needs a database")), qPrintable(said));
        QVERIFY_EXCEPTION_THROWN(record->quota_count(job_a(), QStringLiteral("WO-1"), QDateTime()), RecordError);
        QCOMPARE(record->rows().size(), 0);
    }

    void awkward_lots_and_labels_are_kept_as_written_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("sqlite") << "awkward.sqlite";
        QTest::newRow("csv") << "awkward.csv";
    }
    void awkward_lots_and_labels_are_kept_as_written()
    {
        QFETCH(QString, name);
        const QString file = path(name);
        check_awkward_lots_and_labels_are_kept(file, {}, record_kind(file) != RecordKind::csv);
        if (QTest::currentTestFailed() || record_kind(file) == RecordKind::csv)
            return;
        // The table stands, and the values are in it as they were written.
        QVERIFY(on_sqlite_file(file, {}, [](QSqlDatabase& db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT lot FROM record_rows ORDER BY time_utc")));
            QStringList lots;
            while (q.next())
                lots << q.value(0).toString();
            QCOMPARE(lots, awkward_values());
        }));
    }

    void summary_by_day_takes_the_local_day_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("sqlite, New York") << "days-ny.sqlite" << QByteArray("America/New_York");
        QTest::newRow("sqlite, Auckland") << "days-akl.sqlite" << QByteArray("Pacific/Auckland");
        QTest::newRow("csv, Auckland") << "days-akl.csv" << QByteArray("Pacific/Auckland");
    }
    void summary_by_day_takes_the_local_day()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, zone);
        const LocalZone local(zone);
        check_summary_by_local_day(path(name), {});
    }

    // A file an earlier version made keeps its ten columns, read and
    // appended to as it was; a new file has the job's too.
    void a_csv_file_of_earlier_versions_keeps_its_ten_columns()
    {
        const QString file = path(QStringLiteral("earlier.csv"));
        const QByteArray earlier =
            "time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,reason,duration_ms\n"
            "2024-05-01T08:30:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,100\n";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(earlier) == earlier.size());
        f.close();
        std::unique_ptr<Record> record = open_record(file);
        QVERIFY(record);
        record->append(
            with_job(sample_row(QString(), QStringLiteral("005"), QStringLiteral("KIRN"), QStringLiteral("burn"),
                                RecordResult::failed, 7,
                                QDateTime::fromString(QStringLiteral("2024-05-01T08:32:00.000Z"), Qt::ISODateWithMs)),
                     job_a(), QStringLiteral("WO-1")));
        QCOMPARE(read_file(file), earlier + "2024-05-01T08:32:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,"
                                            "failed,burn_not_completed,7\n");
        QList<StoredRow> rows = record->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(record->damaged_lines(), 0);
        QCOMPARE(rows[1].row.duration_ms, 7.0);
        QCOMPARE(rows[1].row.lot, QString());

        // Under the header of this version a line of ten is damaged, and
        // under an earlier header a line of fourteen.
        const QByteArray header = csv_line(csv_record_header()).toUtf8() + '\n';
        const QByteArray line_of_14 =
            "2024-05-01T09:00:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,200," +
            job_a().toLatin1() + ",WO-1,rev B,2.3\n";
        const QByteArray line_of_10 =
            "2024-05-01T09:01:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,300\n";
        const QString mixed = path(QStringLiteral("mixed.csv"));
        QFile m(mixed);
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write(header + line_of_14 + line_of_10 + earlier + line_of_14);
        m.close();
        std::unique_ptr<Record> reader = open_record(mixed);
        QVERIFY(reader);
        rows = reader->rows();
        QCOMPARE(reader->damaged_lines(), 2);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].row.duration_ms, 100.0);
        QCOMPARE(rows[1].row.duration_ms, 200.0);
        QCOMPARE(rows[1].row.job_sha256, job_a());
        QCOMPARE(rows[1].row.label, QStringLiteral("rev B"));
        QCOMPARE(rows[1].row.firmware_version, QStringLiteral("2.3"));
        // A new file's lines have fourteen.
        const QString fresh = path(QStringLiteral("fresh.csv"));
        std::unique_ptr<Record> writer = open_record(fresh);
        QVERIFY(writer);
        writer->append(with_job(sample_row(QString(), QStringLiteral("005"), QStringLiteral("KIRN"),
                                           QStringLiteral("burn"), RecordResult::passed, 5),
                                job_a(), QStringLiteral("WO-1")));
        const QList<QStringList> records = csv_records(QString::fromUtf8(read_file(fresh)));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0], csv_record_header());
        QCOMPARE(records[1].size(), 14);
        QCOMPARE(records[1].mid(10), (QStringList{job_a(), "WO-1", "rev B", "2.3"}));
    }

    // A line is on the disk whole or not at all: a write cut short (a full
    // disk, a file size limit) is cut back, says why, and the next line
    // starts on a line of its own.
    void a_csv_line_is_written_whole_or_not_at_all_data()
    {
        QTest::addColumn<bool>("full_disk"); // false: a file size limit on this process
        QTest::addColumn<QString>("said");
        QTest::newRow("file size limit") << false << qt_error_string(EFBIG);
        QTest::newRow("full disk") << true << QStringLiteral("no space left on the device");
    }
    void a_csv_line_is_written_whole_or_not_at_all()
    {
        QFETCH(bool, full_disk);
        QFETCH(QString, said);
        QString folder = path(QStringLiteral("whole"));
        QVERIFY(QDir().mkpath(folder));
        SmallDisk disk;
        if (full_disk) {
            if (::geteuid() != 0)
                QSKIP("mounting a small tmpfs needs root; the file size limit's row covers the short write");
            QVERIFY2(disk.mount(folder), "mount -t tmpfs failed although running as root");
        }
        const QString file = QDir(folder).filePath(QStringLiteral("line.csv"));
        std::unique_ptr<Record> record = open_record(file);
        QVERIFY(record);
        const auto row = [](int i) {
            return sample_row(QString(), QStringLiteral("005"), QStringLiteral("KIRN"), QStringLiteral("burn"),
                              RecordResult::passed, i,
                              QDateTime::fromMSecsSinceEpoch(1767225600000 + i * 1000, Qt::UTC));
        };
        const qint64 header_size = QFileInfo(file).size();
        int written = 0;
        record->append(row(written++));
        const qint64 line_size = QFileInfo(file).size() - header_size;
        QString message;
        {
            // The next line crosses the end of the room there is.
            std::unique_ptr<FileSizeLimit> limit;
            if (full_disk) {
                // tmpfs gives its room by pages: the line is to cross into a new one.
                while (4096 - QFileInfo(file).size() % 4096 >= line_size)
                    record->append(row(written++));
                QVERIFY(disk.fill(QDir(folder).filePath(QStringLiteral("filler"))));
            } else {
                limit = std::make_unique<FileSizeLimit>(QFileInfo(file).size() + line_size / 2);
            }
            const qint64 before = QFileInfo(file).size();
            try {
                record->append(row(written));
            } catch (const RecordError& e) {
                message = e.text();
            }
            QCOMPARE(QFileInfo(file).size(), before);
        }
        QVERIFY2(message.contains(said) && message.contains(file), qPrintable(message));
        disk.unfill();
        record->append(row(written++));
        QVERIFY(read_file(file).endsWith('\n'));
        const QList<StoredRow> rows = record->rows();
        QCOMPARE(rows.size(), written);
        QCOMPARE(record->damaged_lines(), 0);
        for (int i = 0; i < written; ++i)
            QCOMPARE(rows[i].row.duration_ms, double(i));
    }

    void a_full_device_is_named_as_such()
    {
        // /dev/full: every write fails with ENOSPC, as a full disk's does.
        const QString file = path(QStringLiteral("full.csv"));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
        QString error;
        QVERIFY(!Record::open(file, {}, error));
        QVERIFY2(error == QStringLiteral("cannot write to the record %1: no space left on the device").arg(file),
                 qPrintable(error));
    }

    void damaged_csv_lines_are_left_out_and_counted()
    {
        const QString file = path(QStringLiteral("damaged.csv"));
        const QByteArray header =
            "time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,reason,duration_ms\n";
        const QByteArray content =
            header +
            "2024-05-01T08:30:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,100\n"
            // a line cut short by a full disk, the next one glued onto it
            "2024-05-01T08:31:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,fai"
            "2024-05-01T08:32:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,200\n"
            // one cut inside a quoted field, whose quote stays open
            "2024-05-01T08:33:00.000Z,burn,/dev/ttyUSB0,005,KIRN,\"/keys/a,b\n"
            "2024-05-01T08:34:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,failed,no_reply,300\n" +
            header + // two runs of an earlier version that both made the file
            "2024-05-01T08:35:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,400\n";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        f.close();
        std::unique_ptr<Record> record = open_record(file);
        QVERIFY(record);
        const QList<StoredRow> rows = record->rows();
        QCOMPARE(record->damaged_lines(), 2);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].row.duration_ms, 100.0);
        QCOMPARE(rows[1].row.duration_ms, 300.0);
        QCOMPARE(rows[1].row.result, RecordResult::failed);
        QCOMPARE(rows[2].row.duration_ms, 400.0);
        const QList<SummaryLine> lines = record->summary(RowFilter{});
        QCOMPARE(record->damaged_lines(), 2);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].passed, 2);
        QCOMPARE(lines[0].failed, 1);
        QCOMPARE(read_file(file), content); // a question changes nothing
    }

    void a_csv_line_left_unfinished_is_cut_before_the_next()
    {
        const QString file = path(QStringLiteral("unfinished.csv"));
        const QByteArray whole =
            "time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,reason,duration_ms\n"
            "2024-05-01T08:30:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,100\n";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(whole + "2024-05-01T08:31:00.000Z,burn,/dev/tty") > 0);
        f.close();
        std::unique_ptr<Record> record = open_record(file);
        QVERIFY(record);
        record->append(sample_row(
            QString(), QStringLiteral("005"), QStringLiteral("KIRN"), QStringLiteral("burn"), RecordResult::failed, 7,
            QDateTime::fromString(QStringLiteral("2024-05-01T08:32:00.000Z"), Qt::ISODateWithMs)));
        QCOMPARE(read_file(file), whole + "2024-05-01T08:32:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,"
                                          "failed,burn_not_completed,7\n");
    }

    // Two runs making one new CSV file at once write one header between them.
    void two_runs_making_one_csv_file_write_one_header()
    {
        const QByteArray header = csv_line(csv_record_header()).toUtf8() + '\n';
        for (int round = 0; round < 150; ++round) {
            const QString file = path(QStringLiteral("race-%1.csv").arg(round));
            std::atomic<int> ready{0};
            const auto run = [&](int lane) {
                ++ready;
                while (ready.load() < 2) {
                }
                std::unique_ptr<Record> record = open_record(file);
                if (record)
                    record->append(sample_row(QString(), QString::number(lane), QStringLiteral("KIRN"),
                                              QStringLiteral("burn"), RecordResult::passed, lane));
            };
            std::thread first(run, 1);
            std::thread second(run, 2);
            first.join();
            second.join();
            const QByteArray text = read_file(file);
            QVERIFY2(text.startsWith(header) && text.count(header) == 1,
                     qPrintable(QStringLiteral("round %1:\n%2").arg(round).arg(QString::fromUtf8(text))));
            QCOMPARE(text.count('\n'), 3);
        }
    }
};

QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
