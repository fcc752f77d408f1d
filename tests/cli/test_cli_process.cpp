// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>

#include "link/tool_run.h"
#include "virtual_programmer.h"

// The real vostrel-cli against the virtual programmer, with the timings it
// ships with: the settle wait after each of its two opens is 2 s.
namespace {
using Bytes = std::vector<std::uint8_t>;

constexpr int shipped_settle_ms = 2000;
constexpr int run_bound_ms = 30000;

struct ProcessRun {
    int exit_code = -1;
    QString out;
    QString err;
    qint64 elapsed_ms = 0;
};

ProcessRun run_cli_process(const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    const ToolResult result = run_external_tool(QStringLiteral(VOSTREL_CLI_PATH), arguments, run_bound_ms);
    ProcessRun run;
    run.elapsed_ms = timer.elapsed();
    run.exit_code = result.normal_exit ? result.exit_code : -1;
    run.out = QString::fromUtf8(result.standard_output);
    run.err = QString::fromUtf8(result.standard_error);
    return run;
}

// A KIRN burn of the real program, interrupted with `signals` (Ctrl+C is
// SIGINT) once `when` holds; its exit status, standard error and the record.
struct InterruptedBurn {
    int exit_code = -1;
    QString err;
    QStringList record_lines;
};

InterruptedBurn interrupt_burn(sim::VirtualProgrammer& programmer, const QList<int>& to_send,
                               const std::function<bool()>& when)
{
    InterruptedBurn result;
    QTemporaryDir dir;
    QFile keys(dir.filePath("keys.txt"));
    const QByteArray key_text("5\n17\n63\n");
    if (!keys.open(QIODevice::WriteOnly) || keys.write(key_text) != key_text.size())
        return result;
    keys.close();
    const QString record = dir.filePath("record.csv");
    QProcess cli;
    cli.start(QStringLiteral(VOSTREL_CLI_PATH), {"-P", QString::fromStdString(programmer.port_path()), "--record",
                                                 record, "burn", "--kind", "kirn", keys.fileName()});
    if (!cli.waitForStarted(5000) || !QTest::qWaitFor(when, 15000))
        return result;
    for (int signal : to_send) {
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        QTest::qWait(100);
    }
    // It may have ended already, seen by the events the waits above let through.
    if (cli.state() != QProcess::NotRunning && !cli.waitForFinished(15000))
        return result;
    result.exit_code = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.err = QString::fromUtf8(cli.readAllStandardError());
    QFile csv(record);
    if (csv.open(QIODevice::ReadOnly))
        result.record_lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    return result;
}

bool received(const sim::VirtualProgrammer& programmer, std::uint8_t byte)
{
    const Bytes bytes = programmer.received_bytes();
    return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
}
} // namespace

class TestCliProcess : public QObject {
    Q_OBJECT
private slots:
    void identify_with_the_shipped_timings()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        const ProcessRun run = run_cli_process({"-P", QString::fromStdString(programmer.port_path()), "identify"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.startsWith("chip: OLVA\nВерсия Vostrel: 2.3\nВерсия отладочной платы: 2.3\n"),
                 qPrintable(run.out));
        QCOMPARE(programmer.received_bytes(), (Bytes{'q', 169}));
        // The gate's connection and the port connection each settle for the shipped 2 s.
        QVERIFY2(run.elapsed_ms >= 2 * shipped_settle_ms, qPrintable(QString::number(run.elapsed_ms)));
    }

    void burn_with_the_shipped_timings()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        QTemporaryDir dir;
        QFile keys(dir.filePath("keys.txt"));
        QVERIFY(keys.open(QIODevice::WriteOnly));
        keys.write("12\n34\n");
        keys.close();
        const QString record = dir.filePath("record.csv");
        const ProcessRun run = run_cli_process({"--port", QString::fromStdString(programmer.port_path()), "--json",
                                                "--record", record, "burn", "--kind", "kirn", keys.fileName()});
        QCOMPARE(run.exit_code, 0);
        const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(o.value("result").toString(), QStringLiteral("succeeded"));
        QCOMPARE(o.value("message").toString(), QStringLiteral("Микросхема KIRN запрограммирована"));
        QCOMPARE(programmer.last_burnt_keys(), (Bytes{12, 34}));
        // Standard error is a pipe here: plain progress lines, no bar.
        QVERIFY2(run.err.contains("burning") && !run.err.contains('\x1b'), qPrintable(run.err));
        QFile csv(record);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count('\n'), 2);
    }

    // Ctrl+C once the keys went out: the run follows the burn to its end,
    // records it and ends as usual; the port is free for the next run at once.
    void ctrl_c_during_a_burn_follows_it_to_its_end()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        programmer.set_burn_ticks(15, std::chrono::milliseconds(100));
        const InterruptedBurn burn = interrupt_burn(programmer, {SIGINT}, [&] { return programmer.burning(); });
        QCOMPARE(burn.exit_code, 0);
        QVERIFY2(burn.err.contains("the chip is burning; the run ends when the programmer reports the burn complete"),
                 qPrintable(burn.err));
        QCOMPARE(burn.record_lines.size(), 2);
        QVERIFY2(burn.record_lines.last().contains(",KIRN,") && burn.record_lines.last().contains(",succeeded,,"),
                 qPrintable(burn.record_lines.last()));
        QVERIFY(!programmer.burning());
        programmer.set_burn_ticks(1, std::chrono::milliseconds(20));
        const ProcessRun again = run_cli_process({"-P", QString::fromStdString(programmer.port_path()), "identify"});
        QCOMPARE(again.exit_code, 0);
    }

    // A second Ctrl+C ends at once: the burn is left unfollowed, and the
    // record says so, never that it passed.
    void a_second_ctrl_c_stops_at_once()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        programmer.set_burn_ticks(100, std::chrono::milliseconds(100));
        const InterruptedBurn burn = interrupt_burn(programmer, {SIGINT, SIGINT}, [&] { return programmer.burning(); });
        QCOMPARE(burn.exit_code, 128 + SIGINT);
        QVERIFY(programmer.burning());
        QCOMPARE(burn.record_lines.size(), 2);
        QVERIFY2(burn.record_lines.last().contains(",failed,interrupted,"), qPrintable(burn.record_lines.last()));
        QVERIFY2(burn.err.contains("the burn was not followed to its end"), qPrintable(burn.err));
    }

    // Before any byte of the burn: the run ends at once, with nothing sent to burn.
    void ctrl_c_before_the_burn_sends_nothing()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        // In the version gate's settle wait.
        const InterruptedBurn burn = interrupt_burn(programmer, {SIGTERM}, [] {
            QTest::qWait(500);
            return true;
        });
        QCOMPARE(burn.exit_code, 128 + SIGTERM);
        QVERIFY(!received(programmer, 'l'));
        QVERIFY(programmer.last_burnt_keys().empty());
        QCOMPARE(burn.record_lines.size(), 2);
        QVERIFY2(burn.record_lines.last().contains(",failed,interrupted,"), qPrintable(burn.record_lines.last()));
    }
};

QTEST_GUILESS_MAIN(TestCliProcess)
#include "test_cli_process.moc"
