// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks every record back end must pass, written once and run by the file
// records' test and the PostgreSQL test alike. Each is a void function using
// QtTest's macros: the caller returns when QTest::currentTestFailed().

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <time.h>

#include <QBuffer>
#include <QDeadlineTimer>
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

// `row` burnt for a job's lot.
inline RecordRow with_job(RecordRow row, const QString& job_sha256, const QString& lot,
                          const QString& label = QStringLiteral("rev B"))
{
    row.job_sha256 = job_sha256;
    row.lot = lot;
    row.label = label;
    row.firmware_version = QStringLiteral("2.3");
    return row;
}

// Two jobs' hashes, as a job file's SHA-256 is written.
inline QString job_a()
{
    return QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");
}
inline QString job_b()
{
    return QStringLiteral("0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a090807060504030201000");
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
    const QString lot_1 = QStringLiteral("WO-1");
    const QString lot_2 = QStringLiteral("WO-2");
    RecordRow of_boris =
        with_job(sample_row(s1, QStringLiteral("007"), QStringLiteral("OLVA"), burn, P, 50, now.addMSecs(3)), job_b(),
                 lot_2, QStringLiteral("other"));
    of_boris.operator_name = QStringLiteral("boris");
    const QList<RecordRow> finished{
        sample_row(s1, QStringLiteral("005"), kirn, burn, P, 1000, old),
        with_job(sample_row(s1, QStringLiteral("005"), kirn, burn, P, 100, now), job_a(), lot_1),
        with_job(sample_row(s1, QStringLiteral("005"), kirn, burn, P, 200, now.addMSecs(1)), job_a(), lot_1),
        with_job(sample_row(s1, QStringLiteral("005"), kirn, burn, F, 300, now.addMSecs(2)), job_a(), lot_1),
        of_boris,
        sample_row(s2, QStringLiteral("005"), kirn, QStringLiteral("version"), P, 10, now.addMSecs(4)),
    };
    for (const RecordRow& r : finished)
        record->append(r);
    // Another job of the same lot.
    RecordRow other_key = with_job(sample_row(s1, QStringLiteral("005"), kirn, burn, P, 70, now.addMSecs(5)), job_b(),
                                   lot_1, QStringLiteral("other"));
    other_key.key_file_sha256 = QStringLiteral("bb22");
    other_key.key_file = QStringLiteral("/keys/with, comma \"and quotes\".txt");
    record->append(other_key);
    record->begin(with_job(sample_row(s2, QStringLiteral("005"), kirn, burn, RecordResult::started, 0, now.addMSecs(6)),
                           job_a(), lot_1));
    // A chip of the wrong kind, refused with nothing sent: no chip worked on.
    RecordRow refused = sample_row(s1, QStringLiteral("005"), kirn, burn, F, 5, now.addMSecs(7));
    refused.reason = QStringLiteral("wrong_chip_kind");
    record->append(refused);
    RecordRow interrupted =
        with_job(sample_row(s1, QStringLiteral("005"), kirn, burn, RecordResult::interrupted, 40, now.addMSecs(8)),
                 job_a(), lot_1);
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
    // The job's columns come last, after the ones earlier versions exported.
    QCOMPARE(export_header().mid(15), (QStringList{"job_sha256", "lot", "label", "firmware_version"}));
    QCOMPARE(lines[1].mid(15), (QStringList{job_a(), lot_1, QStringLiteral("rev B"), QStringLiteral("2.3")}));
    QCOMPARE(lines[0].mid(15), (QStringList{QString(), QString(), QString(), QString()}));

    // The export of a filter is the rows the filter lets through, filtered by the record.
    const RowFilter window{now.addSecs(-60), with_stations ? s1 : QString(), QString(), now.addMSecs(3)};
    const auto exported = [&](const RowFilter& filter) {
        QBuffer part;
        part.open(QIODevice::WriteOnly);
        record->export_csv(part, filter);
        QList<QStringList> part_lines = csv_records(QString::fromUtf8(part.data()));
        if (part_lines.isEmpty() || part_lines.takeFirst() != export_header())
            qWarning("the export has no header");
        return part_lines;
    };
    QCOMPARE(exported(window), lines.mid(1, 3));
    QCOMPARE(record->rows_matching(window).size(), 3);
    // A lot: both of its jobs; a job: its lots; the two: their rows alone.
    const RowFilter of_lot_1{QDateTime(), QString(), QString(), QDateTime(), lot_1, QString()};
    const RowFilter of_job_b{QDateTime(), QString(), QString(), QDateTime(), QString(), job_b()};
    const RowFilter of_both{now.addSecs(-60), QString(), QString(), QDateTime(), lot_1, job_b()};
    const int started_rows = with_stations ? 1 : 0;
    QCOMPARE(exported(of_lot_1), lines.mid(1, 3) + lines.mid(6, 1 + started_rows) + lines.mid(8 + started_rows, 1));
    QCOMPARE(exported(of_job_b), (QList<QStringList>{lines[4], lines[6]}));
    QCOMPARE(exported(of_both), lines.mid(6, 1));

    // The summary agrees with the exported rows under every filter, and with
    // what the rows say by hand.
    const QString station_of_s1 = with_stations ? s1 : QString();
    QList<RowFilter> filters{RowFilter{}, RowFilter{now.addSecs(-60), QString(), QString(), QDateTime()},
                             RowFilter{QDateTime(), QString(), burn, QDateTime()},
                             RowFilter{QDateTime(), QString(), QString(), now},
                             RowFilter{now.addSecs(-60), QString(), QString(), now.addMSecs(8)}};
    filters << of_lot_1 << of_job_b << of_both;
    if (with_stations)
        filters << RowFilter{QDateTime(), s2, QString(), QDateTime()};
    const QList<SummaryGrouping> groupings{SummaryGrouping::station_and_programmer,
                                           SummaryGrouping::station,
                                           SummaryGrouping::programmer,
                                           SummaryGrouping::lot,
                                           SummaryGrouping::job,
                                           SummaryGrouping::operator_name,
                                           SummaryGrouping::day};
    for (const RowFilter& f : filters) {
        const QList<SummaryLine> lines_of_record = record->summary(f);
        QCOMPARE(lines_of_record, summarize(stored, f));
        for (const SummaryGrouping g : groupings)
            QCOMPARE(record->summary(f, g), summarize(stored, f, g));
    }
    // By lot, the counts of each lot's chips, whichever job burnt them.
    const QList<SummaryLine> by_lot =
        record->summary(RowFilter{now.addSecs(-60), QString(), burn, QDateTime()}, SummaryGrouping::lot);
    QCOMPARE(by_lot.size(), 3);
    QCOMPARE(by_lot[0].lot, QString());
    QCOMPARE(by_lot[0].refused, 1);
    QCOMPARE(by_lot[1].lot, lot_1);
    QCOMPARE(by_lot[1].station, QString());
    QCOMPARE(by_lot[1].serial_number, QString());
    QCOMPARE(by_lot[1].passed, 3);
    QCOMPARE(by_lot[1].failed, 1);
    QCOMPARE(by_lot[1].interrupted, 1);
    QCOMPARE(by_lot[1].started, started_rows);
    QCOMPARE(by_lot[2].lot, lot_2);
    QCOMPARE(by_lot[2].chip, QStringLiteral("OLVA"));
    QCOMPARE(by_lot[2].passed, 1);
    // By job, with the lot and label its file names.
    const QList<SummaryLine> by_job = record->summary(of_lot_1, SummaryGrouping::job);
    QCOMPARE(by_job.size(), 2);
    QCOMPARE(by_job[0].job_sha256, job_b());
    QCOMPARE(by_job[0].label, QStringLiteral("other"));
    QCOMPARE(by_job[0].passed, 1);
    QCOMPARE(by_job[1].job_sha256, job_a());
    QCOMPARE(by_job[1].lot, lot_1);
    QCOMPARE(by_job[1].passed, 2);
    // By operator (a CSV file names none), and by programmer wherever it stood.
    if (with_stations) {
        const QList<SummaryLine> by_operator =
            record->summary(RowFilter{QDateTime(), QString(), burn, QDateTime()}, SummaryGrouping::operator_name);
        QCOMPARE(by_operator.size(), 2);
        QCOMPARE(by_operator[0].operator_name, QStringLiteral("anna"));
        QCOMPARE(by_operator[1].operator_name, QStringLiteral("boris"));
        QCOMPARE(by_operator[1].passed, 1);
    }
    const QList<SummaryLine> by_programmer = record->summary(RowFilter{}, SummaryGrouping::programmer);
    const auto version_line = std::find_if(by_programmer.begin(), by_programmer.end(),
                                           [](const SummaryLine& l) { return l.command == QLatin1String("version"); });
    QVERIFY(version_line != by_programmer.end());
    QCOMPARE(version_line->serial_number, QStringLiteral("005"));
    QCOMPARE(version_line->station, QString());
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
// which brings it to this version, the row is closed as interrupted and new
// rows keep their job.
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
    QList<StoredRow> all = record->rows();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].row_uid, QStringLiteral("passed-row"));
    QCOMPARE(all[0].row.duration_ms, 4321.0);
    QCOMPARE(all[1].row.result, RecordResult::interrupted);
    QCOMPARE(all[0].row.lot, QString());
    // New rows go on as before, and a second opener finds this version.
    record->append(with_job(sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                       QStringLiteral("burn"), RecordResult::interrupted, 1),
                            job_a(), QStringLiteral("WO-9")));
    std::unique_ptr<Record> again = open_record(target, settings);
    QVERIFY(again);
    all = again->rows();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[2].row.job_sha256, job_a());
    QCOMPARE(all[2].row.lot, QStringLiteral("WO-9"));
    QCOMPARE(all[2].row.firmware_version, QStringLiteral("2.3"));
}

// The tables as version 2 of the record made them: no job's columns yet.
inline QStringList version_2_tables(bool postgresql)
{
    const QString id = postgresql ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString time = postgresql ? QStringLiteral("TIMESTAMPTZ") : QStringLiteral("TEXT");
    const QString real = postgresql ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    return {QStringLiteral("CREATE TABLE vostrel_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE record_rows (id %1, row_uid TEXT NOT NULL UNIQUE, run_id TEXT NOT NULL, "
                           "time_utc %2 NOT NULL, command TEXT NOT NULL, port TEXT NOT NULL, "
                           "serial_number TEXT NOT NULL, chip TEXT NOT NULL, key_file TEXT NOT NULL, "
                           "key_file_sha256 TEXT NOT NULL, result TEXT NOT NULL CONSTRAINT record_rows_result_check "
                           "CHECK (result IN ('started', 'passed', 'failed', 'interrupted')), "
                           "reason TEXT NOT NULL, duration_ms %3 NOT NULL, station TEXT NOT NULL, "
                           "operator_name TEXT NOT NULL, program_version TEXT NOT NULL)")
                .arg(id, time, real),
            QStringLiteral("CREATE INDEX record_rows_time ON record_rows (time_utc)"),
            QStringLiteral("CREATE INDEX record_rows_station_key ON record_rows (station, key_file_sha256, time_utc)"),
            QStringLiteral("CREATE INDEX record_rows_unfinished ON record_rows (station, serial_number) "
                           "WHERE result = 'started'"),
            QStringLiteral("INSERT INTO vostrel_meta (key, value) VALUES ('schema_version', '2')"),
            QStringLiteral("INSERT INTO record_rows (row_uid, run_id, time_utc, command, port, serial_number, chip, "
                           "key_file, key_file_sha256, result, reason, duration_ms, station, operator_name, "
                           "program_version) VALUES "
                           "('interrupted-row', 'run-0', '2026-03-02T09:58:00.000Z', 'burn', '/dev/ttyUSB0', '005', "
                           "'KIRN', '/keys/a.txt', 'aa11', 'interrupted', 'process_ended', 0, 'line-1', 'anna', "
                           "'2.3.0'), "
                           "('killed-row', 'run-0', '2026-03-02T10:00:00.000Z', 'burn', '/dev/ttyUSB0', '005', "
                           "'KIRN', '/keys/a.txt', 'aa11', 'started', '', 0, 'line-1', 'anna', '2.3.0'), "
                           "('passed-row', 'run-0', '2026-03-02T09:59:00.000Z', 'burn', '/dev/ttyUSB0', '005', "
                           "'KIRN', '/keys/a.txt', 'aa11', 'passed', '', 4321, 'line-1', 'anna', '2.3.0')")};
}

// A record of version 2, opened by today's code: its rows stand with an empty
// job, new rows keep theirs, and a quota is counted there at once.
inline void check_version_2_record_is_brought_up(const QString& target, const RecordSettings& settings)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    QList<StoredRow> all = record->rows();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].row_uid, QStringLiteral("interrupted-row"));
    QCOMPARE(all[0].row.result, RecordResult::interrupted);
    QCOMPARE(all[1].row_uid, QStringLiteral("passed-row"));
    QCOMPARE(all[1].row.duration_ms, 4321.0);
    for (const StoredRow& s : all) {
        QCOMPARE(s.row.job_sha256, QString());
        QCOMPARE(s.row.lot, QString());
        QCOMPARE(s.row.label, QString());
        QCOMPARE(s.row.firmware_version, QString());
    }
    QCOMPARE(record->close_unfinished(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("run-2")).size(),
             1);
    const RecordRow burnt = with_job(sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                                QStringLiteral("burn"), RecordResult::passed, 5),
                                     job_a(), QStringLiteral("WO-7"));
    record->append(burnt);
    QuotaCount count;
    QVERIFY(record->begin_within_quota(burnt, 2, QDateTime::currentDateTimeUtc().addSecs(-60), count));
    QCOMPARE(count.passed, 1);
    QCOMPARE(count.under_way, 1);
    std::unique_ptr<Record> again = open_record(target, settings);
    QVERIFY(again);
    all = again->rows();
    QCOMPARE(all.size(), 5);
    QCOMPARE(all[3].row.lot, QStringLiteral("WO-7"));
    QCOMPARE(all[3].row.firmware_version, QStringLiteral("2.3"));
    QCOMPARE(again->summary(RowFilter{}, SummaryGrouping::lot).size(), 2);
}

// Values as an operator may type them, or someone may plant them, in a lot
// or a label: stored as written, exported quoted and guarded, and matched by
// the filters as a value, never read as SQL.
inline QStringList awkward_values()
{
    return {QStringLiteral("WO-1, \"rush\""),
            QStringLiteral("<b>lot</b><script>alert('x')</script>"),
            QStringLiteral("x' OR '1'='1"),
            QStringLiteral("'); DROP TABLE record_rows; --"),
            QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"),
            QStringLiteral("-2+3"),
            QStringLiteral("@SUM(A1)"),
            QStringLiteral("multi\nline \u00e9\u4e2d")};
}

inline void check_awkward_lots_and_labels_are_kept(const QString& target, const RecordSettings& settings,
                                                   bool begun_rows)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QDateTime t = QDateTime::fromString(QStringLiteral("2030-05-01T08:00:00.000Z"), Qt::ISODateWithMs);
    const QStringList values = awkward_values();
    for (int i = 0; i < values.size(); ++i) {
        // Each value as the lot of one row and the label of the next.
        RecordRow row = with_job(sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                            QStringLiteral("burn"), RecordResult::passed, i, t.addSecs(i)),
                                 job_a(), values[i], values[(i + 1) % values.size()]);
        if (begun_rows && i % 2 == 0) {
            const Record::RowId id = record->begin(row);
            record->finish(id, row);
        } else {
            record->append(row);
        }
    }
    const QList<StoredRow> stored = record->rows();
    QCOMPARE(stored.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(stored[i].row.lot, values[i]);
        QCOMPARE(stored[i].row.label, values[(i + 1) % values.size()]);
        QCOMPARE(stored[i].row.job_sha256, job_a());
        // A value is a filter's value: it finds its own row, and only it.
        const QList<StoredRow> of_lot =
            record->rows_matching(RowFilter{QDateTime(), QString(), QString(), QDateTime(), values[i], job_a()});
        QCOMPARE(of_lot.size(), 1);
        QCOMPARE(of_lot[0].row.duration_ms, double(i));
        const QList<SummaryLine> lines = record->summary(
            RowFilter{QDateTime(), QString(), QString(), QDateTime(), values[i], QString()}, SummaryGrouping::job);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].lot, values[i]);
        QCOMPARE(lines[0].label, values[(i + 1) % values.size()]);
        QCOMPARE(lines[0].passed, 1);
    }
    QCOMPARE(record->summary(RowFilter{}, SummaryGrouping::lot), summarize(stored, RowFilter{}, SummaryGrouping::lot));

    // The export: RFC 4180 quoting keeps each value one cell, and a value a
    // spreadsheet would run is text.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    record->export_csv(out);
    QList<QStringList> lines = csv_records(QString::fromUtf8(out.data()));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.takeFirst(), export_header());
    QCOMPARE(lines.size(), values.size());
    const int lot_column = int(export_header().indexOf(QStringLiteral("lot")));
    const int label_column = int(export_header().indexOf(QStringLiteral("label")));
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(lines[i].size(), export_header().size());
        QCOMPARE(lines[i][lot_column], export_cell(values[i]));
        QCOMPARE(lines[i][label_column], export_cell(values[(i + 1) % values.size()]));
    }
    QCOMPARE(lines[4][lot_column], QStringLiteral("'=HYPERLINK(\"http://x\",\"y\")"));
    QCOMPARE(lines[5][lot_column], QStringLiteral("'-2+3"));
    QCOMPARE(lines[6][lot_column], QStringLiteral("'@SUM(A1)"));
    QCOMPARE(lines[0][lot_column], values[0]);
    QVERIFY(out.data().contains("\"WO-1, \"\"rush\"\"\""));
}

// A quota's count and start: passed burns of the job's lot and those under
// way since `live_since`, nothing of another job, lot or command; a begun row
// finished as failed frees its place.
inline void check_quota_is_kept(const QString& target, const RecordSettings& settings)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime live_since = now.addSecs(-60);
    const QString lot = QStringLiteral("WO-3");
    const auto burn_of = [&](const QString& job, const QString& of_lot, RecordResult result, const QDateTime& at) {
        return with_job(sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                   QStringLiteral("burn"), result, 10, at),
                        job, of_lot);
    };
    // What the count is not about: another job, another lot, another
    // command, failed and interrupted burns, and a dead run's begun row.
    record->append(burn_of(job_b(), lot, RecordResult::passed, now));
    record->append(burn_of(job_a(), QStringLiteral("WO-4"), RecordResult::passed, now));
    RecordRow load = burn_of(job_a(), lot, RecordResult::passed, now);
    load.command = QStringLiteral("load");
    record->append(load);
    record->begin(load);
    record->append(burn_of(job_a(), lot, RecordResult::failed, now));
    record->append(burn_of(job_a(), lot, RecordResult::interrupted, now));
    record->begin(burn_of(job_a(), lot, RecordResult::started, now.addSecs(-3600)));
    // A passed burn counts however old it is.
    record->append(burn_of(job_a(), lot, RecordResult::passed, now.addDays(-30)));

    QuotaCount count = record->quota_count(job_a(), lot, live_since);
    QCOMPARE(count.passed, 1);
    QCOMPARE(count.under_way, 0);
    // Counted from before the dead run began, its row is under way.
    QCOMPARE(record->quota_count(job_a(), lot, now.addSecs(-7200)).under_way, 1);
    // And with no bound at all.
    QCOMPARE(record->quota_count(job_a(), lot, QDateTime()).under_way, 1);

    // A quota of 3: one passed, two to begin.
    const RecordRow chip = burn_of(job_a(), lot, RecordResult::started, QDateTime());
    std::optional<Record::RowId> first = record->begin_within_quota(chip, 3, live_since, count);
    QVERIFY(first);
    QCOMPARE(count.passed, 1);
    QCOMPARE(count.under_way, 1);
    std::optional<Record::RowId> second = record->begin_within_quota(chip, 3, live_since, count);
    QVERIFY(second);
    QCOMPARE(count.under_way, 2);
    QVERIFY(!record->begin_within_quota(chip, 3, live_since, count));
    QCOMPARE(count.passed, 1);
    QCOMPARE(count.under_way, 2);
    // A burn begun is a started row as begin() writes it.
    const QList<StoredRow> begun =
        record->rows_matching(RowFilter{live_since, QString(), QStringLiteral("burn"), QDateTime(), lot, job_a()});
    const auto first_row =
        std::find_if(begun.begin(), begun.end(), [&](const StoredRow& s) { return s.row_uid == first->uid; });
    QVERIFY(first_row != begun.end());
    QCOMPARE(first_row->row.result, RecordResult::started);
    QCOMPARE(first_row->row.label, chip.label);
    QVERIFY(qAbs(first_row->row.time_utc.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    // The first fails: its place is free again.
    record->finish(*first, burn_of(job_a(), lot, RecordResult::failed, QDateTime()));
    std::optional<Record::RowId> third = record->begin_within_quota(chip, 3, live_since, count);
    QVERIFY(third);
    QCOMPARE(count.under_way, 2);
    // Both pass: the quota is taken by passed burns alone.
    record->finish(*second, burn_of(job_a(), lot, RecordResult::passed, QDateTime()));
    record->finish(*third, burn_of(job_a(), lot, RecordResult::passed, QDateTime()));
    QVERIFY(!record->begin_within_quota(chip, 3, live_since, count));
    QCOMPARE(count.passed, 3);
    QCOMPARE(count.under_way, 0);
    count = record->quota_count(job_a(), lot, live_since);
    QCOMPARE(count.passed, 3);
    QCOMPARE(count.under_way, 0);
    // A larger quota begins again; another lot has its own count.
    QVERIFY(record->begin_within_quota(chip, 4, live_since, count));
    QVERIFY(record->begin_within_quota(burn_of(job_a(), QStringLiteral("WO-4"), RecordResult::started, QDateTime()), 2,
                                       live_since, count));
    QCOMPARE(count.passed, 1);
    QCOMPARE(count.under_way, 1);
    QVERIFY(!record->begin_within_quota(chip, 0, live_since, count));
}

// Records of their own (each its own connection, as two stations have) on
// threads of their own race to burn the chips of a lot, round after round:
// no more than the quota ever begin. In the first rounds every chip passes,
// so exactly the quota may begin; in the later ones some fail, freeing their
// place, and the lanes go on until the quota has passed.
inline void check_quota_holds_against_a_race(const QString& target, const RecordSettings& settings)
{
    constexpr int stations = 4;
    constexpr int quota = 3;
    constexpr int rounds = 24;
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < stations; ++i) {
        records.push_back(open_record(target, settings));
        QVERIFY(records.back());
    }
    for (int round = 0; round < rounds; ++round) {
        const bool with_failures = round >= rounds / 2;
        const QString lot = QStringLiteral("race-%1").arg(round);
        std::atomic<int> ready{0};
        std::atomic<int> begun{0};
        std::atomic<int> errors{0};
        const auto station = [&](int i) {
            ++ready;
            QDeadlineTimer start(10000);
            while (ready.load() < stations && !start.hasExpired()) {
            }
            RecordRow chip =
                with_job(sample_row(QStringLiteral("station-%1").arg(i), QString::number(i), QStringLiteral("KIRN"),
                                    QStringLiteral("burn"), RecordResult::started, 0, QDateTime()),
                         job_a(), lot);
            QDeadlineTimer bound(20000);
            int tries = 0;
            while (!bound.hasExpired()) {
                try {
                    QuotaCount count;
                    const std::optional<Record::RowId> id = records[std::size_t(i)]->begin_within_quota(
                        chip, quota, QDateTime::currentDateTimeUtc().addSecs(-60), count);
                    if (!id) {
                        if (count.passed >= quota)
                            return;
                        // Taken by burns under way: one may fail and free its place.
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    ++begun;
                    RecordRow done = chip;
                    done.result = with_failures && (++tries + i) % 3 == 0 ? RecordResult::failed : RecordResult::passed;
                    done.reason =
                        done.result == RecordResult::failed ? QStringLiteral("burn_not_completed") : QString();
                    records[std::size_t(i)]->finish(*id, done);
                } catch (const RecordError& e) {
                    qWarning("%s", qPrintable(e.text()));
                    ++errors;
                    return;
                }
            }
            ++errors;
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < stations; ++i)
            threads.emplace_back(station, i);
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(int(errors), 0);
        const QList<StoredRow> rows = records[0]->rows_matching(
            RowFilter{QDateTime(), QString(), QStringLiteral("burn"), QDateTime(), lot, job_a()});
        int passed = 0;
        int failed = 0;
        for (const StoredRow& s : rows) {
            passed += s.row.result == RecordResult::passed ? 1 : 0;
            failed += s.row.result == RecordResult::failed ? 1 : 0;
        }
        QVERIFY2(passed == quota, qPrintable(QStringLiteral("round %1: %2 passed").arg(round).arg(passed)));
        QCOMPARE(rows.size(), passed + failed);
        QCOMPARE(int(begun), rows.size());
        if (!with_failures)
            QCOMPARE(int(begun), quota);
    }
}

// This process's local time in `zone` (a TZ value) while it lives.
class LocalZone {
public:
    explicit LocalZone(const QByteArray& zone) : earlier_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~LocalZone()
    {
        if (had_)
            qputenv("TZ", earlier_);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    const QByteArray earlier_;
    const bool had_;
};

// Summary by day: each row on the day its local time falls on, alike in
// every back end. Run it in a zone far from UTC (LocalZone).
inline void check_summary_by_local_day(const QString& target, const RecordSettings& settings)
{
    std::unique_ptr<Record> record = open_record(target, settings);
    QVERIFY(record);
    const auto local = [](const QString& text) {
        return QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUTC();
    };
    const auto add = [&](const QDateTime& at, RecordResult result) {
        record->append(sample_row(QStringLiteral("line-1"), QStringLiteral("005"), QStringLiteral("KIRN"),
                                  QStringLiteral("burn"), result, 100, at));
    };
    add(local(QStringLiteral("2030-01-01T00:00:00.000")), RecordResult::passed);
    add(local(QStringLiteral("2030-01-01T23:59:59.999")), RecordResult::failed);
    add(local(QStringLiteral("2030-01-02T00:00:00.000")), RecordResult::passed);
    add(local(QStringLiteral("2030-07-01T21:30:00.000")), RecordResult::passed); // summer time
    const QList<SummaryLine> days = record->summary(RowFilter{}, SummaryGrouping::day);
    QCOMPARE(days.size(), 3);
    QCOMPARE(days[0].day, QStringLiteral("2030-01-01"));
    QCOMPARE(days[0].passed, 1);
    QCOMPARE(days[0].failed, 1);
    QCOMPARE(days[1].day, QStringLiteral("2030-01-02"));
    QCOMPARE(days[2].day, QStringLiteral("2030-07-01"));
    QCOMPARE(days, summarize(record->rows(), RowFilter{}, SummaryGrouping::day));
}
