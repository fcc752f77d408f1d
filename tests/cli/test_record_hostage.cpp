// SPDX-License-Identifier: GPL-3.0-or-later
// A record server that stops answering never holds a line hostage: the real
// vostrel-cli, with the timings it ships with, hears Ctrl+C while it opens
// the record and ends a stopped line within moments whatever the server does.
#include <QtTest>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include "../record/postgres_cluster.h"
#include "record/record.h"
#include "silent_postgres_server.h"
#include "virtual_programmer.h"

namespace {

// Counts the stdout lines whose JSON object has "event" equal to kind; a line that is not JSON,
// including a partial last line still being written, parses to an empty object and counts as
// nothing.
int events_in(const QByteArray& out, const QString& kind)
{
    int count = 0;
    for (const QByteArray& line : out.split('\n'))
        if (QJsonDocument::fromJson(line).object().value("event").toString() == kind)
            ++count;
    return count;
}

// Writes three keys to keys.txt in dir and returns its path, or an empty string if the file cannot
// be opened or is written short; callers append the path as the burn's last argument.
QString write_keys(const QTemporaryDir& dir)
{
    QFile keys(dir.filePath("keys.txt"));
    const QByteArray text("5\n17\n63\n");
    if (!keys.open(QIODevice::WriteOnly) || keys.write(text) != text.size())
        return {};
    return keys.fileName();
}

// The process environment of a run whose spool stays in `dir`.
QProcessEnvironment spool_in(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points XDG_STATE_HOME at dir/state so the child's spool lands inside the temporary folder;
    // the last test reopens the record with the spool at state/vostrel under the same dir.
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath("state"));
    return env;
}

} // namespace

class TestRecordHostage : public QObject {
    Q_OBJECT
private slots:
    // libpq waits without a bound for the answer to the driver's first
    // statement; the record gives up within its own, and can be let go of.
    void a_server_that_goes_silent_after_the_login_ends_the_open_within_its_bound()
    {
        SilentPostgresServer server;
        QVERIFY(server.listening());
        RecordSettings settings;
        // A one-second busy bound keeps the whole open well under the 12 s limit checked below.
        settings.busy_bound_ms = 1000;
        QTemporaryDir spool;
        settings.spool_folder = spool.path();
        QElapsedTimer waited;
        waited.start();
        QString error;
        const std::unique_ptr<Record> record = Record::open(server.url(), settings, error);
        // The open must fail rather than hang: the server accepted the login, then never answered.
        QVERIFY(!record);
        QVERIFY2(error.contains("did not answer"), qPrintable(error));
        // At least one login proves the wait was on a statement after connecting, not on the
        // connect itself.
        QVERIFY(server.logged_in() >= 1);
        // The bound: the busy wait, two connect timeouts and a margin.
        QVERIFY2(waited.elapsed() < 12000, qPrintable(QString::number(waited.elapsed())));
    }

    void ctrl_c_is_heard_while_a_silent_server_holds_the_open_data()
    {
        // Each row runs the real tool against a silent server and signals it once the server has
        // seen a login.
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("signal");
        // A question to the record has nothing to finish: the signal ends it as it ends any program.
        QTest::addColumn<bool>("killed");
        const QStringList production{"burn", "--auto", "--yes", "--kind", "kirn"};
        // For burns the run handles the signal itself and exits with 128 plus the signal number:
        // 130 for SIGINT, 143 for SIGTERM.
        QTest::newRow("burn --auto, Ctrl+C") << production << SIGINT << false;
        QTest::newRow("burn --auto, SIGTERM") << production << SIGTERM << false;
        QTest::newRow("burn, Ctrl+C") << QStringList{"burn", "--kind", "kirn"} << SIGINT << false;
        QTest::newRow("record summary, Ctrl+C") << QStringList{"record", "summary"} << SIGINT << true;
    }

    void ctrl_c_is_heard_while_a_silent_server_holds_the_open()
    {
        QFETCH(QStringList, command);
        QFETCH(int, signal);
        QFETCH(bool, killed);
        SilentPostgresServer server;
        QVERIFY(server.listening());
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        QTemporaryDir dir;
        QStringList arguments{"-P", QString::fromStdString(programmer.port_path()), "--record", server.url()};
        // The record command takes no programmer port, so its arguments are rebuilt from --record
        // alone.
        if (command.first() == "record")
            arguments = QStringList{"--record", server.url()};
        arguments += command;
        if (command.first() == "burn")
            arguments << write_keys(dir);
        QProcess cli;
        cli.setProcessEnvironment(spool_in(dir));
        cli.start(QStringLiteral(VOSTREL_CLI_PATH), arguments);
        QVERIFY(cli.waitForStarted(5000));
        // Waiting for a login places the signal inside the pending open; on a timeout the tool's
        // stderr is shown.
        QVERIFY2(QTest::qWaitFor([&] { return server.logged_in() >= 1; }, 10000),
                 qPrintable(QString::fromUtf8(cli.readAllStandardError())));
        QElapsedTimer since;
        since.start();
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        QVERIFY2(cli.waitForFinished(5000), "the run did not end on the signal");
        qInfo("ended %lld ms after the signal", since.elapsed());
        // Nothing may reach the programmer, since the record never opened.
        QVERIFY(programmer.received_bytes().empty());
        if (killed) {
            // The signal's default action ends the process, which QProcess reports as a crash.
            QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
            return;
        }
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 128 + signal);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.contains("interrupted while the record") && err.contains("nothing was sent"), qPrintable(err));
    }

    // Three lanes burning, the server frozen, Ctrl+C twice: the run ends
    // within moments, and the chips whose rows could not be finished are
    // named as ones to set aside; their rows stay "started".
    void a_second_ctrl_c_ends_a_line_whose_record_froze()
    {
        PostgresCluster cluster;
        QString error;
        QVERIFY2(cluster.create(error), qPrintable(error));
        QVERIFY(cluster.create_database(QStringLiteral("line")));
        const QString url = cluster.url(QStringLiteral("line"));
        std::vector<std::unique_ptr<sim::VirtualProgrammer>> programmers;
        QStringList arguments{"--json", "--record", url};
        for (int i = 0; i < 3; ++i) {
            programmers.push_back(std::make_unique<sim::VirtualProgrammer>());
            // Distinct serials 21, 22 and 23 keep the three lanes' rows apart.
            QVERIFY(programmers.back()->set_serial_number(static_cast<std::uint8_t>(21 + i)));
            programmers.back()->set_chip(sim::ChipKind::none);
            // 60 ticks of 100 ms make each burn last about six seconds, so all three are still
            // burning when the server freezes.
            programmers.back()->set_burn_ticks(60, std::chrono::milliseconds(100));
            arguments << "-P" << QString::fromStdString(programmers.back()->port_path());
        }
        QTemporaryDir dir;
        arguments << "burn"
                  << "--auto"
                  << "--yes"
                  << "--kind"
                  << "kirn" << write_keys(dir);
        QProcess cli;
        cli.setProcessEnvironment(spool_in(dir));
        QByteArray out;
        // Output is gathered as it arrives so the polling below sees the buffer grow.
        connect(&cli, &QProcess::readyReadStandardOutput, this, [&] { out += cli.readAllStandardOutput(); });
        cli.start(QStringLiteral(VOSTREL_CLI_PATH), arguments);
        QVERIFY(cli.waitForStarted(5000));
        // Chips are seated only after all three lanes report ready, so each lane sees its chip
        // arrive.
        QTRY_VERIFY_WITH_TIMEOUT(events_in(out, "ready") == 3, 20000);
        for (const auto& programmer : programmers)
            programmer->set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(events_in(out, "burn_started") == 3, 10000);

        QVERIFY(cluster.freeze());
        // The destructor resumes the cluster on any early return from a failed check, so a frozen
        // server never outlives the test; the explicit resume below runs on the passing path.
        struct Thaw {
            PostgresCluster& cluster;
            ~Thaw() { cluster.resume(); }
        } thaw{cluster};
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        // The pause lets the first SIGINT be taken as the first before the second one arrives.
        QTest::qWait(300);
        QElapsedTimer since;
        since.start();
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        QVERIFY2(cli.waitForFinished(15000), "the run did not end within 15 s of the second Ctrl+C");
        qInfo("ended %lld ms after the second Ctrl+C", since.elapsed());
        // The real limit is six seconds; the 15 s wait above only bounds how long the test itself
        // hangs.
        QVERIFY2(since.elapsed() < 6000, qPrintable(QString::number(since.elapsed())));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        // 130 is 128 plus SIGINT.
        QCOMPARE(cli.exitCode(), 130);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        for (const auto& programmer : programmers)
            QVERIFY2(
                err.contains(
                    QStringLiteral("set aside the chip on %1").arg(QString::fromStdString(programmer->port_path()))),
                qPrintable(err));

        QVERIFY(cluster.resume());
        RecordSettings settings;
        // The same spool folder the run used, so rows it spooled are seen with the server's.
        settings.spool_folder = dir.filePath("state/vostrel");
        const std::unique_ptr<Record> record = Record::open(url, settings, error);
        QVERIFY2(record, qPrintable(error));
        int started = 0;
        for (const StoredRow& stored : record->rows())
            started += stored.row.result == RecordResult::started ? 1 : 0;
        QCOMPARE(started, 3);
    }
};

QTEST_GUILESS_MAIN(TestRecordHostage)
#include "test_record_hostage.moc"
