#include <QtTest>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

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
        QVERIFY2(run.out.startsWith("chip: OLVA\nВерсия отладочной платы: 2.3\n"), qPrintable(run.out));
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
                                                "--record", record, "burn", keys.fileName()});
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
};

QTEST_GUILESS_MAIN(TestCliProcess)
#include "test_cli_process.moc"
