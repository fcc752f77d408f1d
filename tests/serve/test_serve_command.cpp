// SPDX-License-Identifier: GPL-3.0-or-later
// vostrel-cli serve as shipped: what it refuses before it listens, and that
// it serves until Ctrl+C or SIGTERM and then ends with 0.
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "serve_process.h"
#include "serve_test_support.h"

class TestServeCommand : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString record_file()
    {
        const QString path = dir_.filePath(QStringLiteral("line.sqlite"));
        if (!QFile::exists(path)) {
            std::unique_ptr<Record> record = open_test_record(path);
            if (record) {
                record->append(row_of("S1", "001", RecordResult::passed));
                record->close(10000);
            }
        }
        return path;
    }

    QString token_file(const QString& name, const QByteArray& token, int mode)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(token + '\n');
        f.close();
        ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
        return path;
    }

private slots:
    void refused_before_it_listens_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        const QString record = record_file();
        const QString csv = dir_.filePath(QStringLiteral("burns.csv"));
        QFile(csv).open(QIODevice::WriteOnly);
        const QString open_token = token_file(QStringLiteral("open-token"), "k3Y-0123456789abcdef", 0644);
        const QString token = token_file(QStringLiteral("token"), "k3Y-0123456789abcdef", 0600);
        QTest::newRow("no record") << QStringList{"serve"} << "'serve' needs --record FILE|URL";
        QTest::newRow("a CSV record") << QStringList{"serve", "--record", csv} << "needs a database record";
        QTest::newRow("a record that is not there")
            << QStringList{"serve", "--record", dir_.filePath(QStringLiteral("nothing.sqlite"))}
            << "there is no record";
        QTest::newRow("other machines without a token")
            << QStringList{"serve", "--record", record, "--listen", "0.0.0.0:8080"}
            << "is reachable from other machines: give --token-file FILE, or --no-auth";
        QTest::newRow("IPv6, other machines without a token")
            << QStringList{"serve", "--record", record, "--listen", "[::]:8080"} << "is reachable from other machines";
        QTest::newRow("a name for an address") << QStringList{"serve", "--record", record, "--listen", "localhost:8080"}
                                               << "--listen takes ADDRESS:PORT with a numeric address";
        QTest::newRow("a port out of range")
            << QStringList{"serve", "--record", record, "--listen", "127.0.0.1:70000"} << "a port from 0 to 65535";
        QTest::newRow("a token file others read")
            << QStringList{"serve", "--record", record, "--token-file", open_token}
            << "can be read or written by others (mode 644)";
        QTest::newRow("no token file") << QStringList{"serve", "--record", record, "--token-file",
                                                      dir_.filePath(QStringLiteral("none"))}
                                       << "cannot read the token file";
        QTest::newRow("a token and none")
            << QStringList{"serve", "--record", record, "--token-file", token, "--no-auth"} << "contradict";
        QTest::newRow("--json") << QStringList{"serve", "--record", record, "--json"}
                                << "option --json does not apply to 'serve'";
        QTest::newRow("--station") << QStringList{"serve", "--record", record, "--station", "A"}
                                   << "option --station does not apply to 'serve'";
        QTest::newRow("an operand") << QStringList{"serve", "--record", record, "now"} << "'serve' takes no operand";
        QTest::newRow("--no-auth elsewhere")
            << QStringList{"record", "summary", "--record", record, "--no-auth"} << "option --no-auth does not apply";
    }

    void refused_before_it_listens()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        const EndedRun run = serve_refused(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    }

    void an_address_in_use_is_refused()
    {
        ServeProcess first;
        QVERIFY(first.start({"--record", record_file(), "--listen", "127.0.0.1:0"}));
        const EndedRun second = serve_refused(
            {"serve", "--record", record_file(), "--listen", QStringLiteral("127.0.0.1:%1").arg(first.port())});
        QCOMPARE(second.status, 2);
        QVERIFY2(second.err.contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(first.port())),
                 qPrintable(second.err));
        QCOMPARE(http_get(first.port(), "/api/stations").status, 200);
        QCOMPARE(first.stop(), 0);
    }

    void serves_until_a_signal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("Ctrl+C") << int(SIGINT);
    }

    void serves_until_a_signal()
    {
        QFETCH(int, signal);
        ServeProcess serve;
        QVERIFY2(serve.start({"--record", record_file(), "--listen", "127.0.0.1:0"}), qPrintable(serve.err()));
        QVERIFY2(
            serve.out().startsWith(QStringLiteral("serving the record %1 at http://127.0.0.1:").arg(record_file())),
            qPrintable(serve.out()));
        QCOMPARE(http_get(serve.port(), "/").status, 200);
        const HttpAnswer stations = http_get(serve.port(), "/api/stations");
        QCOMPARE(stations.status, 200);
        QCOMPARE(stations.json().value(QLatin1String("stations")).toArray().size(), 1);
        QElapsedTimer took;
        took.start();
        QCOMPARE(serve.stop(signal), 0);
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(serve.err().isEmpty(), qPrintable(serve.err()));
        QVERIFY(!http_get(serve.port(), "/").answered);
    }

    void a_token_file_guards_the_interface()
    {
        ServeProcess serve;
        const QString token = token_file(QStringLiteral("guard"), "k3Y-0123456789abcdef", 0600);
        QVERIFY2(serve.start({"--record", record_file(), "--listen", "127.0.0.1:0", "--token-file", token}),
                 qPrintable(serve.err()));
        const HttpAnswer refused = http_get(serve.port(), "/api/stations");
        QCOMPARE(refused.status, 401);
        QVERIFY(refused.body.empty());
        QCOMPARE(http_get(serve.port(), "/api/stations", {{"Authorization", "Bearer k3Y-0123456789abcdef"}}).status,
                 200);
        QCOMPARE(serve.stop(), 0);
    }

    void no_auth_off_this_machine_is_said()
    {
        ServeProcess serve;
        QVERIFY2(serve.start({"--record", record_file(), "--listen", "0.0.0.0:0", "--no-auth"}),
                 qPrintable(serve.err()));
        QCOMPARE(http_get(serve.port(), "/api/stations").status, 200);
        QCOMPARE(serve.stop(), 0);
        QVERIFY2(serve.err().contains(QLatin1String("--no-auth: anyone who reaches http://0.0.0.0:")),
                 qPrintable(serve.err()));
    }
};

QTEST_GUILESS_MAIN(TestServeCommand)
#include "test_serve_command.moc"
