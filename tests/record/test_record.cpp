// SPDX-License-Identifier: GPL-3.0-or-later
// The record's CSV and SQLite back ends, and what every back end shares.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "record/csv_record.h"
#include "record_test_support.h"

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
            record->append(passed);

            RecordRow burn = passed;
            burn.time_utc = burn.time_utc.addSecs(60);
            burn.port = QStringLiteral("/dev/ttyUSB1");
            burn.serial_number.clear();
            burn.chip = QStringLiteral("none");
            burn.key_file.clear();
            burn.key_file_sha256.clear();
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
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 QStringLiteral(
                     "time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,reason,duration_ms\n"
                     "2024-05-01T08:30:00.250Z,burn,/dev/ttyUSB0,005,KIRN,\"/keys/a,b \"\"c\"\".txt\",aa11,"
                     "succeeded,,1234\n"
                     "2024-05-01T08:31:00.250Z,burn,/dev/ttyUSB1,,none,,,failed,burn_not_completed,100\n"
                     "2024-05-01T09:00:00.000Z,version,/dev/ttyUSB0,,,,,failed,no_reply,7\n"));
    }

    void csv_record_is_asked_by_reading_it()
    {
        check_summary_and_export_agree(path(QStringLiteral("asked.csv")), {}, false);
        if (QTest::currentTestFailed())
            return;
        std::unique_ptr<Record> record = open_record(path(QStringLiteral("asked.csv")));
        QVERIFY_EXCEPTION_THROWN(record->summary(SummaryFilter{QDateTime(), QStringLiteral("line-1"), QString()}),
                                 RecordError);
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
            QCOMPARE(q.value(0).toString(), QStringLiteral("1"));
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
                                      << "has schema version 7; this program knows version 1";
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
};

QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
