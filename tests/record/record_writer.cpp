// SPDX-License-Identifier: GPL-3.0-or-later
// A station for the record's tests: a process of its own that writes rows from
// several lanes at once, or begins a burn's row and waits to be killed.
//
//   record_writer TARGET NAME LANES ROWS   writes LANES x ROWS rows, lanes in parallel
//   record_writer TARGET NAME hold         begins one row, says "begun", waits
//
// RECORD_SPOOL names the spool folder, RECORD_BUSY_MS the busy bound.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "record/record.h"

namespace {

void say(FILE* to, const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), to);
    std::fflush(to);
}

RecordRow row_of(const QString& name, int lane, int index)
{
    RecordRow r;
    r.run_id = name;
    r.time_utc = QDateTime::currentDateTimeUtc();
    r.command = QStringLiteral("burn");
    r.port = QStringLiteral("%1-lane%2").arg(name).arg(lane);
    r.serial_number = QString::number(index);
    r.chip = QStringLiteral("KIRN");
    r.key_file = QStringLiteral("/keys/line.txt");
    r.key_file_sha256 = QStringLiteral("5e1f");
    r.station = QStringLiteral("station-") + name;
    r.operator_name = QStringLiteral("tester");
    r.program_version = QStringLiteral("2.3.0");
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        say(stderr, QStringLiteral("usage: record_writer TARGET NAME LANES ROWS | TARGET NAME hold"));
        return 2;
    }
    const QString target = args[1];
    const QString name = args[2];
    RecordSettings settings;
    settings.spool_folder = qEnvironmentVariable("RECORD_SPOOL");
    if (qEnvironmentVariableIsSet("RECORD_BUSY_MS"))
        settings.busy_bound_ms = qEnvironmentVariableIntValue("RECORD_BUSY_MS");

    QString error;
    std::unique_ptr<Record> record = Record::open(target, settings, error);
    if (!record) {
        say(stderr, QStringLiteral("cannot open: ") + error);
        return 1;
    }
    say(stdout, QStringLiteral("opened ") + record->shown_name());

    if (args[3] == QLatin1String("hold")) {
        try {
            const Record::RowId id = record->begin(row_of(name, 0, 0));
            say(stdout, QStringLiteral("begun ") + id.uid);
        } catch (const RecordError& e) {
            say(stderr, e.text());
            return 1;
        }
        // The burn "runs" until the test kills the process; never longer than this.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 3;
    }

    const int lanes = args[3].toInt();
    const int rows = args.size() > 4 ? args[4].toInt() : 0;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            for (int i = 0; i < rows; ++i) {
                RecordRow row = row_of(name, lane, i);
                try {
                    // Half the rows as a burn does it, half in one step.
                    if (i % 2 == 0) {
                        const Record::RowId id = record->begin(row);
                        row.result = RecordResult::passed;
                        row.duration_ms = i;
                        record->finish(id, row);
                    } else {
                        row.result = RecordResult::failed;
                        row.reason = QStringLiteral("burn_not_completed");
                        row.duration_ms = i;
                        record->append(row);
                    }
                } catch (const RecordError& e) {
                    ++failures;
                    say(stderr, e.text());
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    say(stdout, QStringLiteral("wrote %1 rows, %2 failed, %3 spooled")
                    .arg(lanes * rows - failures)
                    .arg(int(failures))
                    .arg(record->spooled_rows()));
    return failures == 0 ? 0 : 1;
}
