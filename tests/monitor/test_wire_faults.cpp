// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <atomic>

#include "chip_bench.h"
#include "monitor/device_command.h"
#include "programming/burn_command.h"
#include "programming/ram_load_command.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"
#include "service/firmware_update_command.h"
#include "service/version_display_command.h"

Q_DECLARE_METATYPE(sim::ChipKind)

namespace {
using Bytes = std::vector<std::uint8_t>;

enum class Exchange { ram_load, kirn_burn, olva_burn, version_display, firmware_update };
} // namespace
Q_DECLARE_METATYPE(Exchange)

namespace {
QString command_name(Exchange exchange)
{
    switch (exchange) {
    case Exchange::ram_load:
        return QStringLiteral("Прошить");
    case Exchange::kirn_burn:
    case Exchange::olva_burn:
        return QStringLiteral("Прожечь");
    case Exchange::version_display:
        return QStringLiteral("Версия программы");
    case Exchange::firmware_update:
        return QStringLiteral("Обновить ПО");
    }
    return {};
}

QStringList success_lines()
{
    return {"Микросхема OLVA запрограммирована в ОЗУ", "Микросхема OLVA запрограммирована в ПЗУ",
            "Микросхема KIRN запрограммирована", update_success_text(), "------------"};
}
} // namespace

// The programmer vanishes in the middle of each exchange: the operator is told
// which command failed and why, nothing more is sent, and once the programmer
// is back the program finds it and works with it again.
class TestWireFaults : public QObject {
    Q_OBJECT
private slots:
    void a_programmer_lost_in_the_middle_data()
    {
        QTest::addColumn<Exchange>("exchange");
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<Bytes>("seen");
        QTest::newRow("RAM load, when the vector goes out")
            << Exchange::ram_load << sim::ChipKind::olva << Bytes{'e', 's'};
        QTest::newRow("KIRN burn, after 3 of 10 keys")
            << Exchange::kirn_burn << sim::ChipKind::kirn << Bytes{'l', 1, 2, 3};
        Bytes olva{'z', 's', 1}; // switch 369 first: the key file's only key
        olva.insert(olva.end(), 99, 0);
        QTest::newRow("OLVA burn, after 100 switch bytes") << Exchange::olva_burn << sim::ChipKind::olva << olva;
        QTest::newRow("version display, after the request")
            << Exchange::version_display << sim::ChipKind::kirn << Bytes{'q'};
        QTest::newRow("firmware update, waiting for \"a\"")
            << Exchange::firmware_update << sim::ChipKind::kirn << Bytes{'a'};
    }
    void a_programmer_lost_in_the_middle()
    {
        QFETCH(Exchange, exchange);
        QFETCH(sim::ChipKind, chip);
        QFETCH(Bytes, seen);
        ChipBench bench(chip);
        QVERIFY(bench.ready());
        {
            auto f = bench.link().lock();
            f->mas = QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            f->mas_olva = QList<int>{369};
        }
        QVERIFY(bench.pausing());
        bench.programmer.clear_received();
        // The RAM load's vector is one write: the port goes right after its "v",
        // so that the vector meets a port that is no more.
        if (exchange == Exchange::ram_load)
            bench.programmer.unplug_after_answering(seen.size());
        else
            bench.programmer.unplug_after(seen.size());
        std::atomic<int> tool_runs{0};
        const auto run = [&] {
            switch (exchange) {
            case Exchange::ram_load:
                load_ram(bench.link(), fast_timing(), bench.out, "369\n");
                break;
            case Exchange::kirn_burn:
            case Exchange::olva_burn:
                burn_chip(bench.link(), fast_timing(), bench.out, "1\n", [] { return true; });
                break;
            case Exchange::version_display:
                show_version_report(bench.link(), fast_timing(), bench.out);
                break;
            case Exchange::firmware_update:
                update_firmware(bench.link(), fast_timing(), bench.out,
                                [&](const QString&, const QStringList&, int, const StopSignal*) {
                                    ++tool_runs;
                                    return ToolResult{};
                                });
                break;
            }
        };
        run();

        // One line says which command failed and why: the command's own, or
        // the monitor's when the burn had already been handed over to it.
        const auto failure_lines = [&] {
            QStringList lines;
            for (const QString& line : bench.out.log + bench.monitor.log)
                if (line.startsWith(QStringLiteral("Команда «%1» прервана: нет связи с программатором")
                                        .arg(command_name(exchange))) ||
                    line.startsWith("Прожиг прерван: нет связи с программатором"))
                    lines << line;
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(failure_lines().size(), 1, 5000);
        for (const QString& line : success_lines())
            QVERIFY2(!(bench.out.log + bench.monitor.log).contains(line), qPrintable(line));
        QCOMPARE(tool_runs.load(), 0);
        QVERIFY(!bench.link().lock()->progress_olva);
        QVERIFY(!bench.link().lock()->held);
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.chip_label.isEmpty(), 5000);
        QCOMPARE(bench.programmer.received_bytes(), seen);

        // Back again: the monitor finds the chip, and nothing of the cut
        // exchange is sent again.
        bench.programmer.clear_received();
        QVERIFY(bench.programmer.plug());
        QTRY_VERIFY_WITH_TIMEOUT(!bench.monitor.chip_label.isEmpty(), 5000);
        const Bytes after = bench.programmer.received_bytes();
        QVERIFY(!after.empty());
        QVERIFY(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == codes::identify; }));

        // And the same command works again.
        if (exchange == Exchange::firmware_update)
            return; // a stand-in for avrdude would leave the programmer in its bootloader
        bench.out.log.clear();
        bench.monitor.log.clear();
        QVERIFY(bench.pausing());
        run();
        QVERIFY(failure_lines().isEmpty());
        if (exchange == Exchange::version_display)
            QCOMPARE(bench.out.log.size(), 7);
        else
            QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.log.filter("запрограммирована").size() == 1, 5000);
    }
};

QTEST_GUILESS_MAIN(TestWireFaults)
#include "test_wire_faults.moc"
