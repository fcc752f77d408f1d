// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

#include "cli_run_helpers.h"
#include "virtual_programmer.h"

// A programmer that disappears while its burn is followed. Apart from the rest
// of the tool's tests: a vanished terminal frees its number while the tool
// still holds the port's lock file.
class TestCliLost : public QObject {
    Q_OBJECT
private slots:
    void a_programmer_lost_during_the_burn_fails_it()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        programmer.set_burn_ticks(50, std::chrono::milliseconds(30));
        Scratch scratch;
        const QString keys = scratch.file("k.txt", "1\n2\n");
        std::thread unplug([&] {
            // The burn is under way once the key list has ended; polled with a
            // bound, on a thread without an event loop of its own.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!programmer.burning() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            programmer.vanish();
        });
        const CliRun run =
            run_tool({"-P", QString::fromStdString(programmer.port_path()), "--json", "burn", "--kind", "kirn", keys});
        unplug.join();
        QCOMPARE(run.status, 1);
        const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(o.value("reason").toString(), QStringLiteral("lost"));
        QVERIFY(o.value("ticks").toInt() < 50);
        QVERIFY2(run.elapsed_ms < 5000, qPrintable(QString::number(run.elapsed_ms)));
    }
};

QTEST_GUILESS_MAIN(TestCliLost)
#include "test_cli_lost.moc"
