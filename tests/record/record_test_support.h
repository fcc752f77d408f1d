// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks every record back end must pass, written once and run by the file
// records' test and the PostgreSQL test alike. Each is a void function using
// QtTest's macros: the caller returns when QTest::currentTestFailed().

#include <functional>
#include <map>
#include <set>

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "record/csv_text.h"
#include "record/record.h"

inline RecordRow sample_row(const QString& station, const QString& serial, const QString& chip, const QString& command,
                            RecordResult result, double duration_ms,
                            const QDateTime& time = QDateTime::currentDateTimeUtc())
{
    RecordRow r;
    r.run_id = QStringLiteral("run-1");
    r.time_utc = time;
    r.command = command;
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.serial_number = serial;
    r.chip = chip;
    r.key_file = QStringLiteral("/keys/a.txt");
    r.key_file_sha256 = QStringLiteral("aa11");
    r.result = result;
    r.reason = result == RecordResult::failed ? QStringLiteral("burn_not_completed") : QString();
    r.duration_ms = duration_ms;
    r.station = station;
    r.operator_name = QStringLiteral("anna");
    r.program_version = QStringLiteral("2.3.0");
    return r;
}

inline std::unique_ptr<Record> open_record(const QString& target, const RecordSettings& settings = {})
{
    QString error;
    std::unique_ptr<Record> record = Record::open(target, settings, error);
    if (!record)
        qWarning("cannot open %s: %s", qPrintable(masked_target(target)), qPrintable(error));
    return record;
}

struct ProcessRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs `count` writers at once, each with its own name, and waits for all.
inline QList<ProcessRun> run_writers(const QString& target, const QStringList& names, int lanes, int rows,
                                     const QProcessEnvironment& env)
{
    QList<QProcess*> processes;
    for (const QString& name : names) {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(RECORD_WRITER_PATH), {target, name, QString::number(lanes), QString::number(rows)});
        processes << p;
    }
    QList<ProcessRun> runs;
    for (QProcess* p : processes) {
        ProcessRun r;
        if (p->waitForFinished(60000) && p->exitStatus() == QProcess::NormalExit)
            r.status = p->exitCode();
        r.out = QString::fromUtf8(p->readAllStandardOutput());
        r.err = QString::fromUtf8(p->readAllStandardError());
        runs << r;
        delete p;
    }
    return runs;
}

// Two processes of four lanes each write at once: every row lands once.
inline void check_writers_lose_nothing(const QString& target, const RecordSettings& settings,
                                       const QProcessEnvironment& env)
{
    const QStringList names{QStringLiteral("w1"), QStringLiteral("w2")};
    const int lanes = 4;
    const int rows = 15;
    const QList<ProcessRun> runs = run_writers(target, names, lanes, rows, env);
    for (const ProcessRun& r : runs)
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));

    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QList<StoredRow> all = record->rows();
    QCOMPARE(all.size(), names.size() * lanes * rows);
    std::set<QString> uids;
    std::map<std::pair<QString, QString>, int> seen; // (port, index) -> times
    for (const StoredRow& s : all) {
        uids.insert(s.row_uid);
        ++seen[{s.row.port, s.row.serial_number}];
        const bool even = s.row.serial_number.toInt() % 2 == 0;
        QCOMPARE(s.row.result, even ? RecordResult::passed : RecordResult::failed);
    }
    QCOMPARE(int(uids.size()), all.size());
    for (const QString& name : names) {
        for (int lane = 0; lane < lanes; ++lane) {
            for (int i = 0; i < rows; ++i) {
                const auto key = std::make_pair(QStringLiteral("%1-lane%2").arg(name).arg(lane), QString::number(i));
                QVERIFY2(seen[key] == 1, qPrintable(key.first + QLatin1Char('/') + key.second));
            }
        }
    }
}

// A burn's row is "started" for every other reader as soon as begin() returns,
// and "passed" with its duration once finish() has.
inline void check_started_then_passed(const QString& target, const RecordSettings& settings)
{
    std::unique_ptr<Record> writer = open_record(target, settings);
    std::unique_ptr<Record> reader = open_record(target, settings);
    QVERIFY(writer && reader);
    RecordRow row = sample_row(QStringLiteral("line-3"), QStringLiteral("005"), QStringLiteral("KIRN"),
                               QStringLiteral("burn"), RecordResult::started, 0);
    const Record::RowId id = writer->begin(row);
    QList<StoredRow> seen = reader->rows();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].row_uid, id.uid);
    QCOMPARE(seen[0].row.result, RecordResult::started);
    QCOMPARE(record_time_text(seen[0].row.time_utc), record_time_text(row.time_utc));

    row.result = RecordResult::passed;
    row.duration_ms = 4321;
    writer->finish(id, row);
    seen = reader->rows();
    QCOMPARE(seen.size(), 1);
    const RecordRow& r = seen[0].row;
    QCOMPARE(r.result, RecordResult::passed);
    QCOMPARE(r.reason, QString());
    QCOMPARE(r.duration_ms, 4321.0);
    QCOMPARE(r.station, row.station);
    QCOMPARE(r.operator_name, row.operator_name);
    QCOMPARE(r.program_version, row.program_version);
    QCOMPARE(r.run_id, row.run_id);
    QCOMPARE(r.key_file_sha256, row.key_file_sha256);
}

// A writer killed between begin and finish leaves its row "started".
inline void check_killed_burn_leaves_started_row(const QString& target, const RecordSettings& settings,
                                                 const QProcessEnvironment& env)
{
    QProcess writer;
    writer.setProcessEnvironment(env);
    writer.start(QStringLiteral(RECORD_WRITER_PATH), {target, QStringLiteral("killed"), QStringLiteral("hold")});
    QVERIFY(writer.waitForStarted(10000));
    QString out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            writer.waitForReadyRead(50);
            out += QString::fromUtf8(writer.readAllStandardOutput());
            return out.contains(QLatin1String("begun ")) || writer.state() == QProcess::NotRunning;
        },
        20000));
    QVERIFY2(out.contains(QLatin1String("begun ")), qPrintable(out + writer.readAllStandardError()));
    const QString uid = out.mid(out.indexOf(QLatin1String("begun ")) + 6).trimmed();
    writer.kill(); // SIGKILL: no clean-up of any kind
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QList<StoredRow> all = record->rows();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].row_uid, uid);
    QCOMPARE(all[0].row.result, RecordResult::started);
    QCOMPARE(all[0].row.port, QStringLiteral("killed-lane0"));
}

// Writes a known set of rows; summary, totals and export must agree with them
// and with each other. `with_stations`: the record keeps stations and begun
// rows (the databases) or neither (the CSV file).
inline void check_summary_and_export_agree(const QString& target, const RecordSettings& settings, bool with_stations)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime old = now.addDays(-3);
    const QString s1 = QStringLiteral("line-1");
    const QString s2 = QStringLiteral("line-2");
    const QString kirn = QStringLiteral("KIRN");
    const QString burn = QStringLiteral("burn");
    const auto P = RecordResult::passed;
    const auto F = RecordResult::failed;
    const QList<RecordRow> finished{
        sample_row(s1, QStringLiteral("005"), kirn, burn, P, 1000, old),
        sample_row(s1, QStringLiteral("005"), kirn, burn, P, 100, now),
        sample_row(s1, QStringLiteral("005"), kirn, burn, P, 200, now.addMSecs(1)),
        sample_row(s1, QStringLiteral("005"), kirn, burn, F, 300, now.addMSecs(2)),
        sample_row(s1, QStringLiteral("007"), QStringLiteral("OLVA"), burn, P, 50, now.addMSecs(3)),
        sample_row(s2, QStringLiteral("005"), kirn, QStringLiteral("version"), P, 10, now.addMSecs(4)),
    };
    for (const RecordRow& r : finished)
        record->append(r);
    RecordRow other_key = sample_row(s1, QStringLiteral("005"), kirn, burn, P, 70, now.addMSecs(5));
    other_key.key_file_sha256 = QStringLiteral("bb22");
    other_key.key_file = QStringLiteral("/keys/with, comma \"and quotes\".txt");
    record->append(other_key);
    record->begin(sample_row(s2, QStringLiteral("005"), kirn, burn, RecordResult::started, 0, now.addMSecs(6)));
    // A chip of the wrong kind, refused with nothing sent: no chip worked on.
    RecordRow refused = sample_row(s1, QStringLiteral("005"), kirn, burn, F, 5, now.addMSecs(7));
    refused.reason = QStringLiteral("wrong_chip_kind");
    record->append(refused);
    RecordRow interrupted =
        sample_row(s1, QStringLiteral("005"), kirn, burn, RecordResult::interrupted, 40, now.addMSecs(8));
    interrupted.reason = QStringLiteral("process_ended");
    record->append(interrupted);
    // A port a spreadsheet would take for a formula.
    RecordRow identify = sample_row(s1, QStringLiteral("005"), kirn, QStringLiteral("identify"), P, 3, now.addMSecs(9));
    identify.port = QStringLiteral("=HYPERLINK(\"http://x\")");
    record->append(identify);

    // The export, read back, is every row oldest first, each cell guarded.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    record->export_csv(buffer);
    QList<QStringList> lines = csv_records(QString::fromUtf8(buffer.data()));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.takeFirst(), export_header());
    const QList<StoredRow> stored = record->rows();
    const int expected_rows = with_stations ? 11 : 10;
    QCOMPARE(lines.size(), expected_rows);
    QCOMPARE(stored.size(), expected_rows);
    for (int i = 0; i < stored.size(); ++i) {
        QStringList guarded = export_fields(stored[i]);
        for (QString& cell : guarded)
            cell = export_cell(cell);
        QCOMPARE(lines[i], guarded);
    }
    QCOMPARE(lines[0][0], record_time_text(old));
    QCOMPARE(lines[0][9], QStringLiteral("1000"));
    QCOMPARE(lines[6][5], other_key.key_file);
    QCOMPARE(lines[3][7], QStringLiteral("failed"));
    QCOMPARE(lines[3][8], QStringLiteral("burn_not_completed"));
    QCOMPARE(lines[1][7], QStringLiteral("passed"));
    QCOMPARE(lines[1][8], QString());
    QCOMPARE(lines[0][10], with_stations ? s1 : QString());
    QCOMPARE(lines[0][14].isEmpty(), !with_stations);
    QCOMPARE(lines[expected_rows - 2][7], QStringLiteral("interrupted"));
    QCOMPARE(lines[expected_rows - 2][8], QStringLiteral("process_ended"));
    QCOMPARE(lines.last()[2], QStringLiteral("'=HYPERLINK(\"http://x\")"));
    QCOMPARE(stored.last().row.port, identify.port); // the record keeps it as written

    // The export of a filter is the rows the filter lets through, filtered by the record.
    const RowFilter window{now.addSecs(-60), with_stations ? s1 : QString(), QString(), now.addMSecs(3)};
    QBuffer part;
    part.open(QIODevice::WriteOnly);
    record->export_csv(part, window);
    QList<QStringList> part_lines = csv_records(QString::fromUtf8(part.data()));
    QVERIFY(!part_lines.isEmpty());
    QCOMPARE(part_lines.takeFirst(), export_header());
    QCOMPARE(part_lines, lines.mid(1, 3));
    QCOMPARE(record->rows_matching(window).size(), 3);

    // The summary agrees with the exported rows under every filter, and with
    // what the rows say by hand.
    const QString station_of_s1 = with_stations ? s1 : QString();
    QList<RowFilter> filters{RowFilter{}, RowFilter{now.addSecs(-60), QString(), QString(), QDateTime()},
                             RowFilter{QDateTime(), QString(), burn, QDateTime()},
                             RowFilter{QDateTime(), QString(), QString(), now},
                             RowFilter{now.addSecs(-60), QString(), QString(), now.addMSecs(8)}};
    if (with_stations)
        filters << RowFilter{QDateTime(), s2, QString(), QDateTime()};
    for (const RowFilter& f : filters) {
        const QList<SummaryLine> lines_of_record = record->summary(f);
        QCOMPARE(lines_of_record, summarize(stored, f));
    }
    const QList<SummaryLine> recent = record->summary(RowFilter{now.addSecs(-60), QString(), burn, QDateTime()});
    const auto kirn_line = std::find_if(recent.begin(), recent.end(), [&](const SummaryLine& l) {
        return l.station == station_of_s1 && l.serial_number == QLatin1String("005") && l.chip == kirn;
    });
    QVERIFY(kirn_line != recent.end());
    QCOMPARE(kirn_line->passed, 3);
    QCOMPARE(kirn_line->failed, 1);
    QCOMPARE(kirn_line->refused, 1);
    QCOMPARE(kirn_line->interrupted, 1);
    QCOMPARE(kirn_line->started, 0);
    // Of the chips worked on, the interrupted one is set aside and the refused one never was one.
    QVERIFY(qAbs(*kirn_line->yield() - 3.0 / 5.0) < 1e-9);
    QVERIFY(qAbs(kirn_line->mean_cycle_ms - (100 + 200 + 300 + 70) / 4.0) < 1e-6);
    QCOMPARE(recent.size(), with_stations ? 3 : 2);
    if (with_stations) {
        const SummaryLine& begun = recent.last();
        QCOMPARE(begun.station, s2);
        QCOMPARE(begun.started, 1);
        QVERIFY(!begun.yield());
    }
    // Commands that program no chip have no yield.
    for (const SummaryLine& l : record->summary(RowFilter{})) {
        if (l.command == QLatin1String("version") || l.command == QLatin1String("identify")) {
            QCOMPARE(l.passed, 1);
            QVERIFY(!l.yield());
        }
    }

    // Today's totals count this station's rows of one key file since midnight:
    // not the old row, not the other key file's.
    const RecordTotals totals = record->totals_today(s1, QStringLiteral("aa11"), burn);
    QCOMPARE(totals.passed, 3);
    QCOMPARE(totals.failed, 2);
    QCOMPARE(totals.interrupted, 1);
    QCOMPARE(totals.started, 0);
    if (with_stations) {
        QCOMPARE(record->totals_today(s2, QStringLiteral("aa11"), burn).started, 1);
        QCOMPARE(record->totals_today(s2, QStringLiteral("aa11"), burn).passed, 0);
    }
}

// A restart closes what a run that ended in the middle left `started` for its
// station and programmer, and nothing else: another programmer's, another
// station's and finished rows stay as they are.
inline void check_unfinished_rows_are_closed(const QString& target, const RecordSettings& settings)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const QString s1 = QStringLiteral("line-1");
    const QString kirn = QStringLiteral("KIRN");
    const QString burn = QStringLiteral("burn");
    const auto S = RecordResult::started;
    RecordRow first = sample_row(s1, QStringLiteral("005"), kirn, burn, S, 1250, t);
    first.port = QStringLiteral("/dev/ttyUSB3");
    const Record::RowId first_id = record->begin(first);
    const Record::RowId second_id =
        record->begin(sample_row(s1, QStringLiteral("005"), kirn, burn, S, 0, t.addMSecs(1)));
    const Record::RowId finished_id =
        record->begin(sample_row(s1, QStringLiteral("005"), kirn, burn, S, 0, t.addMSecs(2)));
    record->finish(finished_id,
                   sample_row(s1, QStringLiteral("005"), kirn, burn, RecordResult::passed, 9, t.addMSecs(2)));
    record->begin(sample_row(s1, QStringLiteral("007"), kirn, burn, S, 0, t.addMSecs(3)));
    record->begin(sample_row(QStringLiteral("line-2"), QStringLiteral("005"), kirn, burn, S, 0, t.addMSecs(4)));
    record->begin(sample_row(s1, QString(), kirn, burn, S, 0, t.addMSecs(5)));

    // Another process, as the restart is; while the run that began them goes
    // on, its rows are its own.
    std::unique_ptr<Record> restart = open_record(target, settings);
    QVERIFY(restart);
    QCOMPARE(restart->close_unfinished(s1, QStringLiteral("005"), first.run_id).size(), 0);
    const QList<StoredRow> closed = restart->close_unfinished(s1, QStringLiteral("005"), QStringLiteral("run-2"));
    QCOMPARE(closed.size(), 2);
    QCOMPARE(closed[0].row_uid, first_id.uid);
    QCOMPARE(closed[1].row_uid, second_id.uid);
    for (const StoredRow& c : closed) {
        QCOMPARE(c.row.result, RecordResult::interrupted);
        QCOMPARE(c.row.reason, QStringLiteral("process_ended"));
    }
    // The rest of the row as it was begun.
    QCOMPARE(closed[0].row.port, first.port);
    QCOMPARE(closed[0].row.duration_ms, 1250.0);
    QCOMPARE(record_time_text(closed[0].row.time_utc), record_time_text(t));
    QCOMPARE(closed[0].row.run_id, first.run_id);

    QCOMPARE(restart->close_unfinished(s1, QStringLiteral("005"), QStringLiteral("run-2")).size(), 0); // once
    // Programmers without a serial number cannot be told apart: nothing is closed.
    QCOMPARE(restart->close_unfinished(s1, QString(), QStringLiteral("run-2")).size(), 0);

    QStringList results;
    for (const StoredRow& r : restart->rows())
        results << record_result_name(r.row.result);
    QCOMPARE(results, (QStringList{"interrupted", "interrupted", "passed", "started", "started", "started"}));
    const QList<SummaryLine> lines = restart->summary(RowFilter{QDateTime(), s1, burn, QDateTime()});
    QCOMPARE(lines.size(), 3);
    const SummaryLine& of_005 = lines[1]; // "", "005", "007"
    QCOMPARE(of_005.serial_number, QStringLiteral("005"));
    QCOMPARE(of_005.interrupted, 2);
    QCOMPARE(of_005.passed, 1);
    QCOMPARE(of_005.started, 0);
    QVERIFY(qAbs(*of_005.yield() - 1.0 / 3.0) < 1e-9);
    QCOMPARE(restart->totals_today(s1, QStringLiteral("aa11"), burn).interrupted, 2);
    QCOMPARE(restart->summary(RowFilter{}), summarize(restart->rows(), RowFilter{}));
}

// The tables as version 1 of the record made them, to open with today's code.
inline QStringList version_1_tables(bool postgresql)
{
    const QString id = postgresql ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString time = postgresql ? QStringLiteral("TIMESTAMPTZ") : QStringLiteral("TEXT");
    const QString real = postgresql ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    return {QStringLiteral("CREATE TABLE vostrel_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE record_rows (id %1, row_uid TEXT NOT NULL UNIQUE, run_id TEXT NOT NULL, "
                           "time_utc %2 NOT NULL, command TEXT NOT NULL, port TEXT NOT NULL, "
                           "serial_number TEXT NOT NULL, chip TEXT NOT NULL, key_file TEXT NOT NULL, "
                           "key_file_sha256 TEXT NOT NULL, "
                           "result TEXT NOT NULL CHECK (result IN ('started', 'passed', 'failed')), "
                           "reason TEXT NOT NULL, duration_ms %3 NOT NULL, station TEXT NOT NULL, "
                           "operator_name TEXT NOT NULL, program_version TEXT NOT NULL)")
                .arg(id, time, real),
            QStringLiteral("CREATE INDEX record_rows_time ON record_rows (time_utc)"),
            QStringLiteral("CREATE INDEX record_rows_station_key ON record_rows (station, key_file_sha256, time_utc)"),
            QStringLiteral("INSERT INTO vostrel_meta (key, value) VALUES ('schema_version', '1')"),
            QStringLiteral("INSERT INTO record_rows (row_uid, run_id, time_utc, command, port, serial_number, chip, "
                           "key_file, key_file_sha256, result, reason, duration_ms, station, operator_name, "
                           "program_version) VALUES "
                           "('killed-row', 'run-0', '2026-03-02T10:00:00.000Z', 'burn', '/dev/ttyUSB0', '005', "
                           "'KIRN', '/keys/a.txt', 'aa11', 'started', '', 0, 'line-1', 'anna', '2.3.0'), "
                           "('passed-row', 'run-0', '2026-03-02T09:59:00.000Z', 'burn', '/dev/ttyUSB0', '005', "
                           "'KIRN', '/keys/a.txt', 'aa11', 'passed', '', 4321, 'line-1', 'anna', '2.3.0')")};
}

// A record of version 1 holding a run's `started` row: opened by today's code,
// which brings it to version 2, the row is closed as interrupted.
inline void check_version_1_record_is_brought_up(const QString& target, const RecordSettings& settings)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QList<StoredRow> closed =
        record->close_unfinished(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("run-2"));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed[0].row_uid, QStringLiteral("killed-row"));
    QCOMPARE(closed[0].row.result, RecordResult::interrupted);
    QCOMPARE(record_time_text(closed[0].row.time_utc), QStringLiteral("2026-03-02T10:00:00.000Z"));
    const QList<StoredRow> all = record->rows();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].row_uid, QStringLiteral("passed-row"));
    QCOMPARE(all[0].row.duration_ms, 4321.0);
    QCOMPARE(all[1].row.result, RecordResult::interrupted);
    // New rows go on as before, and a second opener finds version 2.
    record->append(sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                              QStringLiteral("burn"), RecordResult::interrupted, 1));
    std::unique_ptr<Record> again = open_record(target, settings);
    QVERIFY(again);
    QCOMPARE(again->rows().size(), 3);
}
