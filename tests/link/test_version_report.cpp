// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include "protocol/version_gate.h"
#include "protocol/version_report.h"

// GateVerdict is registered as a metatype so that judgement_data can use it as a column type and
// QFETCH can read it back.
Q_DECLARE_METATYPE(GateVerdict)

namespace {
// Copies the first seven entries in order. The list must hold at least seven, and every caller
// here passes exactly seven. As gate_lines shows with {2, 1, 2, 7, 2, 3, 5}, entries 0–1, 2–3 and
// 4–5 are version and modification pairs, and entry 6 is the serial number.
VersionReport report_of(const QList<int>& b)
{
    return VersionReport{b[0], b[1], b[2], b[3], b[4], b[5], b[6]};
}
} // namespace

class TestVersionReport : public QObject {
    Q_OBJECT
private slots:
    void pair_text_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("modification");
        QTest::addColumn<QString>("text"); // empty: not determined
        QTest::newRow("2.3") << 2 << 3 << "2.3";
        QTest::newRow("12.10") << 12 << 10 << "12.10";
        QTest::newRow("255.255") << 255 << 255 << "255.255";
        // A zero on either side makes the pair undetermined whatever the other number is, so "2.0"
        // and "0.3" never appear as text.
        QTest::newRow("modification 0") << 2 << 0 << "";
        QTest::newRow("version 0") << 0 << 3 << "";
    }
    void pair_text()
    {
        QFETCH(int, version);
        QFETCH(int, modification);
        QFETCH(QString, text);
        // value_or turns both no value and an empty string into an empty QString, so an empty
        // expected text stands for an undetermined pair.
        QCOMPARE(version_pair_text(version, modification).value_or(QString()), text);
    }

    // Numbers below 100 are padded to three digits and larger ones get one leading zero, so 9
    // gives "009" and 123 gives "0123". Zero has no text.
    void serial_text_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        for (const auto& [n, t] : std::vector<std::pair<int, const char*>>{{0, ""},
                                                                           {1, "001"},
                                                                           {9, "009"},
                                                                           {10, "010"},
                                                                           {99, "099"},
                                                                           {100, "0100"},
                                                                           {123, "0123"},
                                                                           {255, "0255"}})
            QTest::newRow(qPrintable(QString::number(n))) << n << QString(t);
    }
    void serial_text()
    {
        QFETCH(int, number);
        QFETCH(QString, text);
        QCOMPARE(serial_number_text(number).value_or(QString()), text);
    }

    // The rows fix the order of the rules. A zero serial number or firmware modification gives
    // incomplete before anything is compared. The board row has three mismatches but reports only
    // the board rule. The firmware-versus-hardware row, whose firmware 3 would otherwise count as
    // newer, wins over the newer/older check. Board and programmer modifications (1 and 7 in the
    // second row) are never compared.
    void judgement_data()
    {
        QTest::addColumn<QList<int>>("report");
        QTest::addColumn<GateVerdict>("verdict");
        QTest::addColumn<QString>("message");
        const GateVerdict ok = GateVerdict::compatible, bad = GateVerdict::incompatible, part = GateVerdict::incomplete;
        QTest::newRow("the reference report") << QList<int>{2, 3, 2, 3, 2, 3, 5} << ok << "";
        QTest::newRow("board and hardware modifications are free") << QList<int>{2, 1, 2, 7, 2, 3, 5} << ok << "";
        QTest::newRow("silent programmer") << QList<int>{0, 0, 0, 0, 0, 0, 0} << part << "";
        QTest::newRow("serial number 0") << QList<int>{2, 3, 2, 3, 2, 3, 0} << part << "";
        QTest::newRow("firmware modification 0") << QList<int>{2, 3, 2, 3, 2, 0, 5} << part << "";
        QTest::newRow("board differs from hardware, first rule only")
            << QList<int>{2, 1, 3, 1, 4, 9, 5} << bad << "Версия платы программатора и макетной платы несовместимы";
        QTest::newRow("firmware differs from hardware")
            << QList<int>{2, 1, 2, 1, 3, 3, 5} << bad << "Версия прошивки программатора несовместима с платой";
        // Firmware version 3 against the program's 2 gives this message, and firmware 1 in the
        // next row gives the other one, so the side that is older picks the text.
        QTest::newRow("newer firmware") << QList<int>{3, 1, 3, 1, 3, 3, 5} << bad
                                        << "Версия программы Vostrel устарела";
        QTest::newRow("older firmware") << QList<int>{1, 1, 1, 1, 1, 3, 5} << bad
                                        << "Версия прошивки программатора несовместима с версией программы Vostrel";
        QTest::newRow("other modification")
            << QList<int>{2, 1, 2, 1, 2, 4, 5} << bad
            << "Модификация прошивки программатора несовместима с модификацией программы Vostrel";
    }
    // Compatible and incomplete verdicts carry an empty message, so checking the message as well
    // shows that only incompatible verdicts explain themselves.
    void judgement()
    {
        QFETCH(QList<int>, report);
        QFETCH(GateVerdict, verdict);
        QFETCH(QString, message);
        const GateJudgement judged = judge_version_report(report_of(report));
        QCOMPARE(judged.verdict, verdict);
        QCOMPARE(judged.message, message);
    }

    void gate_lines()
    {
        QCOMPARE(
            gate_report_lines(report_of({2, 1, 2, 7, 2, 3, 5})),
            (QStringList{"Версия отладочной платы: 2.1", "Версия программатора: 2.7", "Версия прошивки программы: 2.3",
                         "Серийный номер программатора: 005", "Версия ПО: 2.3"}));
        // Board 0.3 and programmer 2.0 each become undetermined because of their one zero, and so
        // does serial 0. The undetermined texts end with a space, which the exact comparison
        // keeps.
        QCOMPARE(gate_report_lines(report_of({0, 3, 2, 0, 2, 3, 0})),
                 (QStringList{"Версия отладочной платы: Не определена ", "Версия программатора: Не определена ",
                              "Версия прошивки программы: 2.3", "Серийный номер программатора: Не определен ",
                              "Версия ПО: 2.3"}));
    }
};

QTEST_GUILESS_MAIN(TestVersionReport)
#include "test_version_report.moc"
