// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include "chip_bench.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "programming/burn_command.h"
#include "programming/ram_load_command.h"
#include "protocol/await_reply.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"
#include "protocol/switch_vector.h"

// Registers sim::ChipKind with Qt's meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(sim::ChipKind)

namespace {
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes into the same vector type that received_bytes() returns, so the two compare
// directly with QCOMPARE.
Bytes bytes_of(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

// Joins the parts in the given order: for example, {{'e', 's'}, vector} gives 2 + vector.size()
// bytes with the vector last.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Non-empty key-file content for tests that want the file check passed; the refusal rows pass a
// null QString() instead.
const QString any_file = QStringLiteral("5\n");
// Operator answers for burn_chip's last argument: yes accepts the burn and no declines it.
const auto yes = [] { return true; };
const auto no = [] { return false; };
} // namespace

class TestProgrammingCommands : public QObject {
    Q_OBJECT
private slots:
    void ram_load_sends_the_vector_and_the_monitor_reports_it()
    {
        ChipBench bench;
        QVERIFY(bench.ready());
        // The repeated 3 sets its switch once, so the expected vector below is built from {3, 7}.
        bench.link().lock()->mas_olva = QList<int>{3, 7, 3};
        // Stray bytes ahead of each acknowledgement are passed over.
        bench.programmer.send_before_reply(codes::ram_load, {'x', 0x00});
        // A second stray byte, this time ahead of the reply to the switch vector.
        bench.programmer.send_before_reply(codes::switch_vector, {'1'});
        QVERIFY(bench.pausing());
        // Drops the monitor's earlier traffic, so the wire holds only what is sent from here on.
        bench.programmer.clear_received();
        load_ram(bench.link(), fast_timing(), bench.out, any_file);

        const Bytes vector = bytes_of(switch_vector({3, 7}));
        // Only the first 2 + vector.size() bytes are compared, because the monitor may send more
        // after the command ends.
        QVERIFY(bench.programmer.wait_for_received(2 + vector.size(), std::chrono::seconds(3)));
        const Bytes wire = bench.programmer.received_bytes();
        QCOMPARE(Bytes(wire.begin(), wire.begin() + 2 + vector.size()), concat({{'e', 's'}, vector}));
        QCOMPARE(bench.programmer.last_ram_vector(), vector);
        // The command reports only 0 itself; the 100 below is reported by the monitor.
        QCOMPARE(bench.out.progress, QList<int>{0});
        QVERIFY(bench.out.log.isEmpty());
        // Polls for up to 5000 ms, since the monitor reports after the command has returned.
        QTRY_COMPARE_WITH_TIMEOUT(bench.monitor.log, QStringList{"Микросхема OLVA запрограммирована в ОЗУ"}, 5000);
        QCOMPARE(bench.monitor.progress, 100);
    }

    // Three refusals: a RAM load or a burn with no file content, and a RAM load with any_file but
    // a KIRN chip on the programmer.
    void refusals_send_nothing_data()
    {
        QTest::addColumn<QString>("file_content");
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<bool>("burn");
        QTest::newRow("RAM load, no file") << QString() << sim::ChipKind::olva << false;
        QTest::newRow("RAM load, KIRN chip") << any_file << sim::ChipKind::kirn << false;
        QTest::newRow("burn, no file") << QString() << sim::ChipKind::kirn << true;
    }
    void refusals_send_nothing()
    {
        QFETCH(QString, file_content);
        QFETCH(sim::ChipKind, chip);
        QFETCH(bool, burn);
        ChipBench bench(chip);
        QVERIFY(bench.ready());
        // An OLVA key list is present, so the refusal can only come from the file or the chip
        // kind.
        bench.link().lock()->mas_olva = QList<int>{1};
        bench.programmer.clear_received();
        // Counts calls to the confirmation callback; it must stay 0, because a refusal comes
        // before the operator is asked.
        int questions = 0;
        if (burn)
            burn_chip(bench.link(), fast_timing(), bench.out, file_content, [&] { return ++questions > 0; });
        else
            load_ram(bench.link(), fast_timing(), bench.out, file_content);
        // Even the KIRN chip row expects no_file_text, the same line as a missing file.
        QCOMPARE(bench.out.log, QStringList{no_file_text()});
        QCOMPARE(questions, 0);
        QVERIFY(bench.out.progress.isEmpty());
        const Bytes wire = bench.programmer.received_bytes();
        // std::all_of is true on an empty range, so this accepts either no bytes or only
        // identification requests.
        QVERIFY(std::all_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b == codes::identify; }));
    }

    // Each row names the request whose reply the programmer withholds: the two steps of a RAM load
    // and each chip's burn request.
    void an_unanswered_request_ends_the_command_with_a_log_line_data()
    {
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<std::uint8_t>("withheld");
        QTest::newRow("RAM load, no y") << sim::ChipKind::olva << codes::ram_load;
        QTest::newRow("RAM load, no v") << sim::ChipKind::olva << codes::switch_vector;
        QTest::newRow("OLVA burn, no k") << sim::ChipKind::olva << codes::olva_burn;
        QTest::newRow("KIRN burn, no o") << sim::ChipKind::kirn << codes::kirn_burn;
    }
    void an_unanswered_request_ends_the_command_with_a_log_line()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(std::uint8_t, withheld);
        ChipBench bench(chip);
        QVERIFY(bench.ready());
        {
            // The braces release the locked handle f before the bench and the command use the link
            // again.
            auto f = bench.link().lock();
            // Both key lists are filled, so either chip kind has keys to send.
            f->mas = QList<int>{1, 2};
            f->mas_olva = QList<int>{1, 2};
        }
        bench.programmer.withhold_reply_to(withheld);
        QVERIFY(bench.pausing());
        bench.programmer.clear_received();
        bench.monitor.mark();
        // The RAM load is the command for both of its own requests; the switch_vector row only
        // ever runs with an OLVA chip.
        if (withheld == codes::ram_load || (withheld == codes::switch_vector && chip == sim::ChipKind::olva))
            load_ram(bench.link(), fast_timing(), bench.out, any_file);
        else
            burn_chip(bench.link(), fast_timing(), bench.out, any_file, yes);
        const bool ram_load = withheld == codes::ram_load || withheld == codes::switch_vector;
        // Maps the withheld request to the reply code the command waits for: for example,
        // codes::ram_load is answered by codes::ram_ready.
        const std::uint8_t awaited = withheld == codes::ram_load        ? codes::ram_ready
                                     : withheld == codes::switch_vector ? codes::vector_ready
                                     : withheld == codes::olva_burn     ? codes::olva_burn_ready
                                                                        : codes::kirn_burn_ready;
        // The log line names the command ("Прошить" for a RAM load, "Прожечь" for a burn), then
        // the missing reply and the closed connection.
        QCOMPARE(bench.out.log, QStringList{command_failed_text(ram_load ? "Прошить" : "Прожечь",
                                                                no_reply_text(awaited) + "; соединение закрыто")});
        const Bytes wire = bench.programmer.received_bytes();
        // The withheld request is the last byte sent: nothing follows it once the reply fails to
        // come.
        QCOMPARE(wire.back(), withheld);
        QVERIFY(!bench.link().lock()->held);
        QVERIFY(!bench.link().lock()->progress_olva);
        // Given back closed, so that a late answer cannot be read as later data:
        // the monitor opens a fresh connection and finds the chip again.
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.identified_again(), 5000);
    }

    void kirn_burn_sends_the_keys_in_file_order_and_the_monitor_follows_it()
    {
        ChipBench bench(sim::ChipKind::kirn);
        // Four ticks of 20 ms each; with four keys, the monitor's progress below steps 0, 25, 50,
        // 75 and then 100.
        bench.programmer.set_burn_ticks(4, std::chrono::milliseconds(20));
        QVERIFY(bench.ready());
        // The repeated 9 is kept: unlike the OLVA vector, KIRN keys go on the wire as listed.
        bench.link().lock()->mas = QList<int>{9, 2, 9, 63};
        // Stray bytes ahead of the burn's reply, to be passed over like those in the RAM load
        // test.
        bench.programmer.send_before_reply(codes::kirn_burn, {'g', 0x00});
        QVERIFY(bench.pausing());
        bench.programmer.clear_received();
        burn_chip(bench.link(), fast_timing(), bench.out, any_file, yes);

        // The monitor may already be asking for the chip again on the same connection.
        QVERIFY(bench.programmer.wait_for_received(6, std::chrono::seconds(3)));
        const Bytes wire = bench.programmer.received_bytes();
        // 'l', then the four keys in file order, then 'q'; later bytes may already be the
        // monitor's.
        QCOMPARE(Bytes(wire.begin(), wire.begin() + 6), (Bytes{'l', 9, 2, 9, 63, 'q'}));
        QCOMPARE(bench.out.progress, QList<int>{0});
        // The share per key is 100 / key count: 100 / 4 gives 25.0.
        QCOMPARE(bench.link().lock()->progress_kirna, 25.0);
        // After a completed burn the connection stays open, unlike the failure cases, where it is
        // given back closed.
        QVERIFY(bench.link().serg().is_open());
        QVERIFY(!bench.link().lock()->state);
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.log.contains("Микросхема KIRN запрограммирована"), 5000);
        QCOMPARE(bench.monitor.progress_values, (QList<int>{0, 25, 50, 75, 100}));
        QCOMPARE(bench.programmer.last_burnt_keys(), (Bytes{9, 2, 9, 63}));
    }

    // The share is 100 / key count: 64 keys give exactly 1.5625, while 3 keys give 33.33…, not 33.
    void kirn_tick_share_is_not_rounded_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<double>("share");
        QTest::newRow("64 keys") << 64 << 1.5625;
        QTest::newRow("3 keys") << 3 << 100.0 / 3;
    }
    void kirn_tick_share_is_not_rounded()
    {
        QFETCH(int, keys);
        QFETCH(double, share);
        ChipBench bench(sim::ChipKind::kirn);
        // Zero ticks, so progress_kirna is only the share computed when the burn starts.
        bench.programmer.set_burn_ticks(0, std::chrono::milliseconds(10));
        QVERIFY(bench.ready());
        QList<int> list;
        // The modulo keeps every key within 0..63, so 64 keys name each of 0..63 once.
        for (int i = 0; i < keys; ++i)
            list << i % 64;
        bench.link().lock()->mas = list;
        QVERIFY(bench.pausing());
        burn_chip(bench.link(), fast_timing(), bench.out, any_file, yes);
        QCOMPARE(bench.link().lock()->progress_kirna, share);
        // Waits until the programmer has taken every key, so the burn has finished before the
        // bench is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(bench.programmer.last_burnt_keys().size(), std::size_t(keys), 3000);
    }

    void olva_burn_sends_the_vector_and_the_monitor_follows_it()
    {
        ChipBench bench(sim::ChipKind::olva);
        bench.programmer.set_burn_ticks(3, std::chrono::milliseconds(20));
        QVERIFY(bench.ready());
        // Unordered, with 5 repeated: the vector below is built from the sorted set {0, 5, 7,
        // 369}.
        bench.link().lock()->mas_olva = QList<int>{0, 369, 5, 5, 7};
        QVERIFY(bench.pausing());
        bench.programmer.clear_received();
        burn_chip(bench.link(), fast_timing(), bench.out, any_file, yes);

        const Bytes vector = bytes_of(switch_vector({0, 5, 7, 369}));
        QVERIFY(bench.programmer.wait_for_received(2 + vector.size(), std::chrono::seconds(3)));
        const Bytes wire = bench.programmer.received_bytes();
        // The wire starts with 'z' and 's', followed by the same kind of vector that the RAM load
        // sends.
        QCOMPARE(Bytes(wire.begin(), wire.begin() + 2 + vector.size()), concat({{'z', 's'}, vector}));
        // The command itself reports 0 and 26; the monitor then continues with one value per tick
        // (28, 30, 32 for three ticks) and finishes at 100.
        QCOMPARE(bench.out.progress, (QList<int>{0, 26}));
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.log.contains("Микросхема OLVA запрограммирована в ПЗУ"), 5000);
        QCOMPARE(bench.monitor.progress_values, (QList<int>{28, 30, 32, 100}));
        QCOMPARE(bench.programmer.last_burnt_vector(), vector);
    }

    void declining_the_burn_only_hands_the_connection_back_closed()
    {
        ChipBench bench(sim::ChipKind::kirn);
        QVERIFY(bench.ready());
        bench.link().lock()->mas = QList<int>{1};
        QVERIFY(bench.pausing());
        bench.programmer.clear_received();
        bench.monitor.mark();
        burn_chip(bench.link(), fast_timing(), bench.out, any_file, no);
        // Declining comes before any request is sent, and no log line or progress is written.
        QVERIFY(bench.programmer.received_bytes().empty());
        QVERIFY(bench.out.log.isEmpty() && bench.out.progress.isEmpty());
        // Given back closed: the monitor reopens, settles and identifies again.
        QTRY_VERIFY_WITH_TIMEOUT(bench.monitor.identified_again(), 5000);
        // The first byte after the decline is the monitor's identification request on the reopened
        // connection.
        QCOMPARE(bench.programmer.received_bytes().front(), codes::identify);
    }

    void declining_before_any_connection_changes_nothing()
    {
        LinkState link;
        RecordingOutput out;
        // With no connection ever made, a declined burn must leave com_en, state and held exactly
        // as they were.
        link.lock()->com_en = true; // taking the port would wait: it must not be tried
        burn_chip(link, fast_timing(), out, any_file, no);
        QVERIFY(out.log.isEmpty());
        auto f = link.lock();
        QVERIFY(f->com_en && f->state && !f->held);
    }

    void accepting_before_any_connection_says_why_and_sends_nothing()
    {
        LinkState link;
        RecordingOutput out;
        link.lock()->mas = QList<int>{1};
        // A key list and the KIRN flag are both present, so the only cause left for the refusal is
        // the missing connection.
        link.lock()->kirn_flag = true;
        burn_chip(link, fast_timing(), out, any_file, yes);
        QCOMPARE(out.log, QStringList{command_failed_text(
                              "Прожечь", "нет связи с программатором (Соединение с портом ещё не открывалось)")});
        auto f = link.lock();
        // com_en stays false: the command gave up before taking the port.
        QVERIFY(!f->com_en && f->state && !f->held);
    }

    void missing_key_lists_send_nothing_and_say_so_data()
    {
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<bool>("empty_list");
        QTest::addColumn<bool>("ram_load");
        QTest::addColumn<QString>("line");
        QTest::newRow("KIRN burn, no list")
            << sim::ChipKind::kirn << false << false << "Команда «Прожечь» отменена: не загружен файл ключей KIRN";
        QTest::newRow("KIRN burn, empty list")
            << sim::ChipKind::kirn << true << false << "Команда «Прожечь» отменена: не загружен файл ключей KIRN";
        QTest::newRow("OLVA burn, no list")
            << sim::ChipKind::olva << false << false << "Команда «Прожечь» отменена: не загружен файл ключей OLVA";
        QTest::newRow("RAM load, no list")
            << sim::ChipKind::olva << false << true << "Команда «Прошить» отменена: не загружен файл ключей OLVA";
    }
    // Key lists are left as the bench makes them, except that the "empty list" row empties mas.
    void missing_key_lists_send_nothing_and_say_so()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(bool, empty_list);
        QFETCH(bool, ram_load);
        QFETCH(QString, line);
        ChipBench bench(chip);
        QVERIFY(bench.ready());
        if (empty_list)
            bench.link().lock()->mas = QList<int>{};
        QVERIFY(bench.pausing());
        bench.programmer.clear_received();
        if (ram_load)
            load_ram(bench.link(), fast_timing(), bench.out, any_file);
        else
            burn_chip(bench.link(), fast_timing(), bench.out, any_file, yes);
        // The RAM load asks for the key list only once the programmer is ready for it.
        QCOMPARE(bench.programmer.received_bytes(), ram_load ? Bytes{codes::ram_load} : Bytes{});
        QCOMPARE(bench.out.log, QStringList{line});
        // A 0 is reported before the refusal, in every row.
        QCOMPARE(bench.out.progress, QList<int>{0});
        // The connection stays open and is not held after the refusal.
        QVERIFY(bench.link().serg().is_open());
        QVERIFY(!bench.link().lock()->held);
        QVERIFY(!bench.link().lock()->progress_olva);
    }

    void kirn_burn_rechecks_the_chip_once_it_holds_the_port()
    {
        ChipBench bench(sim::ChipKind::kirn);
        QVERIFY(bench.ready());
        bench.link().lock()->mas = QList<int>{1, 2, 3};
        QVERIFY(bench.pausing());
        // The callback runs while the burn waits for the operator, so the chip swap lands between
        // the question and the burn.
        burn_chip(bench.link(), fast_timing(), bench.out, any_file, [&] {
            // While the box is open an OLVA chip replaces the KIRN one.
            bench.programmer.set_chip(sim::ChipKind::olva);
            // Waits for the monitor to notice the swap; returning false declines, so a timeout
            // leaves the log empty and the size check below fails.
            if (!QTest::qWaitFor([&] { return !bench.link().lock()->kirn_flag; }, 3000))
                return false;
            // Clears the wire after the swap so that only the command's own bytes are checked
            // below.
            bench.programmer.clear_received();
            return true;
        });
        // Exactly one line is expected: the cancellation, without any failure line before it.
        QCOMPARE(bench.out.log.size(), 1);
        QVERIFY2(bench.out.log.first().startsWith("Прожиг отменён: на программаторе теперь микросхема OLVA"),
                 qPrintable(bench.out.log.first()));
        const Bytes wire = bench.programmer.received_bytes();
        QVERIFY(std::all_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b == codes::identify; }));
        QVERIFY(bench.programmer.last_burnt_keys().empty());
        QVERIFY(!bench.link().lock()->held);
    }

    void olva_burn_rechecks_the_chip_once_it_holds_the_port()
    {
        ChipBench bench(sim::ChipKind::olva);
        QVERIFY(bench.ready());
        bench.link().lock()->mas_olva = QList<int>{1};
        QVERIFY(bench.pausing());
        burn_chip(bench.link(), fast_timing(), bench.out, any_file, [&] {
            // While the box is open a KIRN chip replaces the OLVA one, and the
            // command then waits for the monitor's next pause, which follows "U".
            bench.programmer.set_chip(sim::ChipKind::kirn);
            // Waits until the monitor has the port again, which is the pause the command then
            // uses.
            if (!QTest::qWaitFor([&] { return monitor_owns_port(bench.link()); }, 3000))
                return false;
            bench.programmer.clear_received();
            return true;
        });
        // Two lines are expected, in order: no_file_text first, then the cancellation naming the
        // KIRN chip.
        QCOMPARE(bench.out.log.size(), 2);
        QCOMPARE(bench.out.log.first(), no_file_text());
        QVERIFY(bench.out.log.last().startsWith("Прожиг отменён: на программаторе теперь микросхема KIRN"));
        QCOMPARE(bench.out.progress, QList<int>{0});
        const Bytes wire = bench.programmer.received_bytes();
        QVERIFY(std::all_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b == codes::identify; }));
        // After the cancellation the link has taken in the new chip's kind.
        QVERIFY(bench.link().lock()->kirn_flag);
        QVERIFY(!bench.link().lock()->held);
    }
};

// Generates main() with a QCoreApplication instead of a GUI application, so these tests run with
// no display.
QTEST_GUILESS_MAIN(TestProgrammingCommands)
#include "test_programming_commands.moc"
