// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include "cli/cli_options.h"
#include "cli_run_helpers.h"
#include "firmware_files.h"
#include "production/port_outcome.h"
#include "production/wire_trace.h"
#include "programming/key_texts.h"
#include "protocol/firmware_update.h"
#include "protocol/operator_texts.h"
#include "protocol/switch_vector.h"
#include "record/csv_text.h"
#include "record/record.h"
#include "virtual_programmer.h"

// Registering the chip kind lets it serve as a data column in QTest rows.
Q_DECLARE_METATYPE(sim::ChipKind)

namespace {
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Joins byte lists in order; the tests use it to build the full byte stream the programmer should
// receive.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The switch vector for a key list, as bytes, for comparison with what the programmer took in.
Bytes vector_of(const QList<int>& keys)
{
    const QByteArray v = switch_vector(keys);
    return Bytes(v.begin(), v.end());
}

QString port_of(const sim::VirtualProgrammer& programmer)
{
    return QString::fromStdString(programmer.port_path());
}

// What the programmer received, once the `expected` count has arrived; more
// bytes than expected show up as a mismatch.
Bytes wire(const sim::VirtualProgrammer& programmer, std::size_t expected)
{
    // The result of the wait is not checked. If the expected count never arrives within 3 s,
    // whatever did arrive is returned, and the comparison then shows the shortfall.
    programmer.wait_for_received(expected, 3s);
    return programmer.received_bytes();
}

// The version request 'q' (0x71) and then the identification request 169 (0xa9), as the KIRN trace
// below names them. Every command that identifies the chip begins with these two bytes.
const Bytes gate_and_identify{'q', 169};
// The line a successful KIRN burn prints.
const QString kirn_done = QStringLiteral("Микросхема KIRN запрограммирована");
// The line a successful OLVA burn prints. The load test expects the same line with a different
// last word.
const QString olva_done = QStringLiteral("Микросхема OLVA запрограммирована в ПЗУ");

QJsonObject json_line(const QString& line)
{
    // A line that is not a JSON object gives an empty object. Its values then read as empty
    // strings or zero, and the comparisons that use them fail.
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// Fills in just what each state's message needs: owner, group and user for a denied port, and a
// reason for an unusable one. The ports listing prints that reason after "unusable:".
PortSurvey survey(const QString& port, PortState state, bool placeholder = false)
{
    PortSurvey s;
    s.verdict.port = port;
    s.verdict.state = state;
    s.placeholder = placeholder;
    if (state == PortState::permission_denied) {
        s.verdict.owner = QStringLiteral("root");
        s.verdict.group = QStringLiteral("dialout");
        s.verdict.group_may_open = true;
        s.verdict.user = QStringLiteral("operator");
    }
    if (state == PortState::unusable)
        s.verdict.reason = QStringLiteral("No such device");
    return s;
}

// The part of each trace line after its time: port, direction, byte, meaning.
QStringList trace_without_times(const QString& text, bool* times_rise)
{
    // Requires a time with exactly three decimals followed by "ms ". Any line without that shape
    // clears the flag and is left out. Equal times still count as rising. For example, "2013.482ms
    // /dev/ttyUSB0 TX 0x71 q version request" keeps "/dev/ttyUSB0 TX 0x71 q version request".
    QStringList lines;
    // Starting below zero lets a first line at time 0.000 still count as rising.
    double last = -1;
    *times_rise = true;
    // Static, so the expression is compiled once, however many times the function is called.
    static const QRegularExpression shape(QStringLiteral("^(\\d+\\.\\d{3})ms (.*)$"));
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = shape.match(line);
        if (!m.hasMatch()) {
            *times_rise = false;
            continue;
        }
        const double at = m.captured(1).toDouble();
        *times_rise = *times_rise && at >= last;
        last = at;
        lines << m.captured(2);
    }
    return lines;
}
} // namespace

// A device that takes nothing, as standard output on a full disk.
class RefusingDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

// Drives the command-line tool in-process against virtual programmers, with a scratch folder per
// test. Each test checks the exit status, what went to standard output and standard error, and the
// bytes that reached the programmer.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void usage_errors_data()
    {
        // Each row expects exit status 2, an error that contains this text, and nothing on
        // standard output.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no command") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"erase"} << "unknown command 'erase'";
        QTest::newRow("check without kind") << QStringList{"check", "k.txt"} << "needs --kind";
        QTest::newRow("unknown kind") << QStringList{"check", "--kind", "zorn", "k.txt"} << "unknown chip kind 'zorn'";
        QTest::newRow("burn without file") << QStringList{"burn"} << "'burn' needs exactly one FILE";
        QTest::newRow("prin level") << QStringList{"prin", "medium"} << "soft or hard, not 'medium'";
        // Production-mode arguments that still lack both --record and --no-record.
        const QStringList line{"burn", "--auto", "--yes", "--kind", "kirn", "k.txt"};
        QTest::newRow("production mode without a record")
            << line << "keeps a record of every chip: give --record TARGET, or --no-record";
        QTest::newRow("a record and none") << line + QStringList{"--record", "r.sqlite", "--no-record"}
                                           << "--record and --no-record contradict each other";
        QTest::newRow("no record off the production mode")
            << QStringList{"burn", "--kind", "kirn", "--no-record", "k.txt"} << "belong to the production mode";
        // Each of these is out of the range 0 to 1000 or is not a whole number: −1, a letter, 1001
        // and a fraction.
        for (const char* count : {"-1", "x", "1001", "2.5"})
            QTest::newRow(qPrintable(QStringLiteral("failures in a row %1").arg(count)))
                << line + QStringList{"--no-record", "--stop-after-failures", count}
                << "--stop-after-failures takes a count from 0 (never) to 1000";
        QTest::newRow("update without firmware") << QStringList{"update"} << "needs --firmware";
        QTest::newRow("port on check") << QStringList{"-P", "/dev/x", "check", "--kind", "kirn", "k.txt"}
                                       << "--port does not apply to 'check'";
        QTest::newRow("port twice") << QStringList{"-P", "/dev/x", "--port", "/dev/x", "identify"} << "given twice";
        QTest::newRow("operand on identify") << QStringList{"identify", "extra"} << "takes no operand";
        QTest::newRow("unknown option") << QStringList{"--speed", "9600", "identify"} << "Unknown option 'speed'";
        QTest::newRow("burn without kind") << QStringList{"burn", "k.txt"} << "'burn' needs --kind";
        QTest::newRow("load without kind") << QStringList{"load", "k.txt"} << "'load' needs --kind olva";
        // A record's names go into its rows, CSV lines and tables, which a control character would break.
        const QStringList recorded{"--record", "/vostrel-no-such-folder/line.csv"};
        // The character position counts from 1: "line1\nB" has the newline sixth, and
        // "\x1b[2Jivan" has the escape first.
        QTest::newRow("station with a newline") << recorded + QStringList{"--station", "line1\nB", "identify"}
                                                << "--station holds a control character (U+000A at character 6)";
        QTest::newRow("station with a tab") << recorded + QStringList{"--station", "line1\tB", "identify"}
                                            << "--station holds a control character (U+0009";
        QTest::newRow("operator with an escape") << recorded + QStringList{"--operator", "\x1b[2Jivan", "identify"}
                                                 << "--operator holds a control character (U+001B at character 1)";
        QTest::newRow("operator with a delete") << recorded + QStringList{"--operator", "ivan\x7f", "identify"}
                                                << "--operator holds a control character (U+007F";
        // U+0085 is outside ASCII, yet it is expected to count as a control character too.
        QTest::newRow("station with a C1 control")
            << recorded + QStringList{"--station", QStringLiteral("line1") + QChar(0x85), "identify"}
            << "--station holds a control character (U+0085";
    }
    void usage_errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // No adjustment is passed, so the run finds no port and the tool runner fails. Only option
        // handling is exercised here.
        const CliRun run = run_tool(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        // Each usage error also points the user to --help.
        QVERIFY(run.err.contains("--help"));
        QVERIFY(run.out.isEmpty());
    }

    void help_documents_commands_and_exit_statuses()
    {
        const CliRun run = run_tool({"--help"});
        QCOMPARE(run.status, 0);
        // The text starts with the usage line, and each listed part must appear somewhere in the
        // help.
        QVERIFY(run.out.startsWith("Usage: vostrel-cli [options] <command>"));
        for (const char* part :
             {"ports", "check --kind kirn|olva FILE", "burn --kind kirn|olva FILE", "load --kind olva FILE",
              "prin soft|hard", "update --firmware FILE", "-P, --port <port>", "--trace <file>|-", "--record <target>",
              "--kind <kirn|olva>", "130, 143", "Exit status:", "  1  a programmer failed", "  2  bad input",
              "  3  no usable port"})
            QVERIFY2(run.out.contains(QLatin1String(part)), part);
        // Help writes nothing to standard error.
        QVERIFY(run.err.isEmpty());
    }

    void check_runs_the_windows_key_check_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("err");
        // The line that follows the window's, after the file's name.
        QTest::addColumn<QString>("where");
        // Every failing row ends the window's lines with the verification-failed text.
        const QStringList not_verified{verification_failed_text()};
        const QString kirn_range = QStringLiteral("; KIRN keys are whole numbers from 0 to 63");
        // Whole-number values written in other forms pass as well: "5.0", "+3" and "1e1" (which is
        // 10), up to 63, the top of the KIRN range.
        QTest::newRow("kirn keys") << QByteArray("5\n5.0\n+3\n1e1\n63\n") << "kirn" << 0 << QStringList{} << "";
        // Windows line endings are accepted, and 370 is the top of the OLVA range.
        QTest::newRow("olva 370") << QByteArray("370\r\n0\r\n") << "olva" << 0 << QStringList{} << "";
        QTest::newRow("kirn 64") << QByteArray("5\n64\n") << "kirn" << 2
                                 << QStringList{"Ключ находится не в диапазоне"} + not_verified
                                 << ":2: '64' is out of range" + kirn_range;
        QTest::newRow("olva 371") << QByteArray("371") << "olva" << 2
                                  << QStringList{"Ключ находится не в диапазоне"} + not_verified
                                  << ":1: '371' is out of range; OLVA keys are whole numbers from 0 to 370";
        QTest::newRow("fraction") << QByteArray("0.5\n") << "olva" << 2
                                  << QStringList{"Ключ не является целым числом"} + not_verified
                                  << ":1: '0.5' is not a whole number; OLVA keys are whole numbers from 0 to 370";
        // The line goes into the message with its terminator, so the message spans two lines.
        QTest::newRow("decimal comma") << QByteArray("1\n5,0\n") << "kirn" << 2
                                       << QStringList{"Ключ 5,0", " некорректен"} + not_verified
                                       << ":2: '5,0' is not a number" + kirn_range;
        // The empty second line splits the window's message into "Ключ " and " некорректен",
        // because the line's terminator sits between them.
        QTest::newRow("blank line") << QByteArray("1\n\n") << "kirn" << 2
                                    << QStringList{"Ключ ", " некорректен"} + not_verified
                                    << ":2: '' is not a number" + kirn_range;
        // The byte-order mark is not stripped. The key reads as the mark followed by "5", which is
        // not a number, and a line about the mark is added before the verification-failed text.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "5\n")
                                         << "kirn" << 2
                                         << QStringList{QString::fromUtf8("Ключ \xEF\xBB\xBF"
                                                                          "5"),
                                                        " некорректен", byte_order_mark_text()} +
                                                not_verified
                                         << QString::fromUtf8(":1: '\xEF\xBB\xBF"
                                                              "5' is not a number") +
                                                kirn_range;
        // The file's "%1" comes out unchanged in both messages rather than being taken as a
        // placeholder.
        QTest::newRow("a value with a percent sign")
            << QByteArray("5\n%1\n") << "kirn" << 2 << QStringList{"Ключ %1", " некорректен"} + not_verified
            << ":2: '%1' is not a number" + kirn_range;
        // Nothing to burn passes no check, as nothing to burn is refused by burn.
        QTest::newRow("empty file") << QByteArray() << "kirn" << 2 << QStringList{} << " holds no key";
    }
    void check_runs_the_windows_key_check()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QStringList, err);
        QFETCH(QString, where);
        Scratch scratch;
        const QString file = scratch.file("keys.txt", content);
        const CliRun run = run_tool({"check", "--kind", kind, file});
        QCOMPARE(run.status, status);
        // The error lines are compared in full, in order. Empty lines are skipped, so a message
        // that ends in a newline adds no blank entry.
        QCOMPARE(run.err_lines(), where.isEmpty() ? err : err + QStringList{file + where});
        // Standard output is empty exactly when the check fails.
        QCOMPARE(run.out.isEmpty(), status != 0);
    }

    // A result that never reached standard output (a full disk, a closed
    // pipe) must not end with the status of a success.
    void results_that_cannot_be_written_fail_the_run()
    {
        // The key file is valid, so the only failure left is the write to standard output.
        Scratch scratch;
        const QString file = scratch.file("keys.txt", "5\n17\n");
        QVERIFY(!file.isEmpty());
        RefusingDevice full;
        QVERIFY(full.open(QIODevice::WriteOnly));
        // Standard output is replaced by a device that refuses every write, which stands for a
        // full disk.
        const CliRun run = run_tool({"check", "--kind", "kirn", file}, [&](CliEnvironment& env) { env.out = &full; });
        QCOMPARE(run.status, 2);
        // The run reports the write failure as its one error line and ends with status 2.
        QCOMPARE(run.err_lines(), QStringList{"vostrel-cli: could not write the results to standard output"});
    }

    void check_refuses_what_the_window_refuses()
    {
        Scratch scratch;
        // A path inside the scratch folder that is never written.
        const QString missing = scratch.path("absent.txt");
        CliRun run = run_tool({"check", "--kind", "olva", missing});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith(QStringLiteral("Файл %1 не загружен: не удалось открыть").arg(missing)),
                 qPrintable(run.err));
        // An empty name gives the scratch folder itself, which exists but is a folder; the
        // expected error says it is not a regular file.
        run = run_tool({"check", "--kind", "olva", scratch.path("")});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("это не обычный файл"), qPrintable(run.err));
    }

    void identify_names_the_chip_data()
    {
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        QTest::newRow("KIRN") << sim::ChipKind::kirn << "chip: KIRN" << 0;
        QTest::newRow("OLVA") << sim::ChipKind::olva << "chip: OLVA" << 0;
        // With no chip, the run still prints the report but exits with status 1 and says that no
        // chip answers.
        QTest::newRow("no chip") << sim::ChipKind::none << "chip: none" << 1;
    }
    void identify_names_the_chip()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(QString, line);
        QFETCH(int, status);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        // Report bytes, in the order the trace test names them: board version and modification
        // (2.1), programmer version and modification (2.7), firmware version and modification
        // (2.3), and serial number 12, which is printed as "012".
        programmer.set_version_report({2, 1, 2, 7, 2, 3, 12});
        const CliRun run = run_tool({"-P", port_of(programmer), "identify"});
        QCOMPARE(run.status, status);
        // The report as `version` words it.
        QCOMPARE(run.out_lines(),
                 (QStringList{line, "Версия Vostrel: 2.3", "Версия отладочной платы: 2.1", "Версия программатора: 2.7",
                              "Версия программы: 2.3", "Серийный номер программатора: 012"}));
        // Identify sends only the version request and the identification request.
        QCOMPARE(wire(programmer, 2), gate_and_identify);
        QCOMPARE(run.err.contains("no chip answers"), status != 0);
    }

    void version_shows_the_report_as_the_window_does()
    {
        sim::VirtualProgrammer programmer;
        // The second list is bytes sent ahead of the report; the trace test shows them skipped.
        // Here two 'V' bytes come before the report, and no line of output reflects them.
        programmer.set_version_report({2, 3, 2, 3, 2, 3, 5}, {'V', 'V'});
        const CliRun run = run_tool({"--port", port_of(programmer), "version"});
        QCOMPARE(run.status, 0);
        // The report lines sit between two dashed lines, and no chip line appears.
        QCOMPARE(run.out_lines(), (QStringList{"------------", "Версия Vostrel: 2.3", "Версия отладочной платы: 2.3",
                                               "Версия программатора: 2.3", "Версия программы: 2.3",
                                               "Серийный номер программатора: 005", "------------"}));
        // Version sends the version request alone, with no identification after it.
        QCOMPARE(wire(programmer, 1), Bytes{'q'});
    }

    void load_sends_the_switch_vector_to_an_olva_chip()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        Scratch scratch;
        // The file lists 7 before 3; the expected vector below is built from 3, 7, 369.
        const QString file = scratch.file("keys.txt", "7\n3\n369\n");
        const CliRun run = run_tool({"-P", port_of(programmer), "load", "--kind", "olva", file});
        QCOMPARE(run.status, 0);
        // After the gate and identification, load sends 'e' and 's' and then the vector. The OLVA
        // burn test sends 'z' where this sends 'e'.
        const Bytes expected = concat({gate_and_identify, {'e', 's'}, vector_of({3, 7, 369})});
        QCOMPARE(wire(programmer, expected.size()), expected);
        // The programmer keeps this vector as its RAM vector, and the output line says the chip
        // was programmed into RAM.
        QCOMPARE(programmer.last_ram_vector(), vector_of({3, 7, 369}));
        QCOMPARE(run.out_lines(), QStringList{"Микросхема OLVA запрограммирована в ОЗУ"});
    }

    void load_refuses_anything_but_an_olva_chip_data()
    {
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QString>("reason");
        // The reason names are the ones the JSON result carries in its "reason" field.
        QTest::newRow("KIRN") << sim::ChipKind::kirn << "wrong_chip_kind";
        QTest::newRow("none") << sim::ChipKind::none << "no_chip";
    }
    void load_refuses_anything_but_an_olva_chip()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(QString, reason);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        Scratch scratch;
        const CliRun run =
            run_tool({"-P", port_of(programmer), "--json", "load", "--kind", "olva", scratch.file("k.txt", "5\n")});
        QCOMPARE(run.status, 1);
        QCOMPARE(json_line(run.out_lines().value(0)).value("reason").toString(), reason);
        // The refusal comes after identification, so only those two bytes are sent.
        QCOMPARE(wire(programmer, 2), gate_and_identify);
    }

    void bad_key_file_stops_before_any_byte_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("first_err");
        QTest::newRow("load, out of range") << QByteArray("371\n") << "load"
                                            << "olva"
                                            << "Ключ находится не в диапазоне";
        QTest::newRow("burn, unparsable") << QByteArray("x\n") << "burn"
                                          << "kirn"
                                          << "Ключ x";
        // An empty file is refused with the window's own message.
        QTest::newRow("burn, empty") << QByteArray() << "burn"
                                     << "olva"
                                     << "Не выбран файл для программирования";
        // The kind's own range, before any port: 100 is an OLVA key, not a KIRN one.
        QTest::newRow("burn, past the kind's range") << QByteArray("5\n100\n") << "burn"
                                                     << "kirn"
                                                     << "Ключ находится не в диапазоне";
    }
    void bad_key_file_stops_before_any_byte()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(QString, first_err);
        sim::VirtualProgrammer programmer;
        Scratch scratch;
        // The programmer exists and its port is given, so an empty byte count shows that the file
        // was rejected before the port was used.
        const CliRun run =
            run_tool({"-P", port_of(programmer), command, "--kind", kind, scratch.file("k.txt", content)});
        QCOMPARE(run.status, 2);
        // The window's message comes first on standard error.
        QVERIFY2(run.err.startsWith(first_err), qPrintable(run.err));
        QVERIFY(programmer.received_bytes().empty());
    }

    void burn_for_a_kind_refuses_a_chip_of_the_other_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<sim::ChipKind>("chip");
        // The key file passes both kinds' checks, so the only mismatch is the chip on the board.
        QTest::newRow("burn for KIRN, OLVA chip") << "burn"
                                                  << "kirn" << sim::ChipKind::olva;
        QTest::newRow("burn for OLVA, KIRN chip") << "burn"
                                                  << "olva" << sim::ChipKind::kirn;
        QTest::newRow("load for OLVA, KIRN chip") << "load"
                                                  << "olva" << sim::ChipKind::kirn;
    }
    void burn_for_a_kind_refuses_a_chip_of_the_other()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(sim::ChipKind, chip);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        Scratch scratch;
        // Small numbers: the file passes either kind's check.
        const CliRun run = run_tool(
            {"-P", port_of(programmer), "--json", command, "--kind", kind, scratch.file("k.txt", "5\n17\n63\n")});
        QCOMPARE(run.status, 1);
        // The reason is wrong_chip_kind whichever side of the mismatch the chip is on.
        QCOMPARE(json_line(run.out_lines().value(0)).value("reason").toString(), QStringLiteral("wrong_chip_kind"));
        // The gate and the identification, and nothing of a burn or a load.
        QCOMPARE(wire(programmer, 2), gate_and_identify);
        // Neither a KIRN key list nor an OLVA vector reached the programmer.
        QVERIFY(programmer.last_burnt_keys().empty() && programmer.last_burnt_vector().empty());
    }

    // A file of small numbers passes either kind's check, so the chip on the
    // board cannot be what decides: without --kind nothing is sent, whatever
    // chip sits there.
    void burn_and_load_need_a_kind_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QString>("reason");
        QTest::newRow("burn, KIRN keys, OLVA chip")
            << QStringList{"burn"} << sim::ChipKind::olva << "'burn' needs --kind kirn or --kind olva";
        QTest::newRow("burn, KIRN keys, KIRN chip")
            << QStringList{"burn"} << sim::ChipKind::kirn << "'burn' needs --kind kirn or --kind olva";
        // Load has only one kind, so its message names just --kind olva.
        QTest::newRow("load, OLVA chip") << QStringList{"load"} << sim::ChipKind::olva << "'load' needs --kind olva";
        // Production mode is refused the same way, with "--auto" in the command's name.
        QTest::newRow("production mode") << QStringList{"burn", "--auto", "--yes", "--no-record"} << sim::ChipKind::olva
                                         << "'burn --auto' needs --kind kirn or --kind olva";
    }
    void burn_and_load_need_a_kind()
    {
        QFETCH(QStringList, command);
        QFETCH(sim::ChipKind, chip);
        QFETCH(QString, reason);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        Scratch scratch;
        const CliRun run = run_tool(QStringList{"-P", port_of(programmer)} + command +
                                    QStringList{scratch.file("k.txt", "5\n17\n63\n")});
        QCOMPARE(run.status, 2);
        // One line naming the option, then the pointer to --help.
        QCOMPARE(
            run.err_lines(),
            (QStringList{"vostrel-cli: " + reason + ": a key file does not say which chip it is for", usage_hint()}));
        QVERIFY(run.out.isEmpty());
        // Nothing was sent, not even the gate, even though a programmer with a chip was on the
        // port.
        QVERIFY(programmer.received_bytes().empty());
        QVERIFY(programmer.last_burnt_keys().empty() && programmer.last_burnt_vector().empty());
    }

    // With --kind, that kind's check alone, before any port.
    void a_file_the_kind_refuses_is_checked_for_that_kind_alone()
    {
        sim::VirtualProgrammer programmer;
        Scratch scratch;
        // 64 passes OLVA's range but not KIRN's.
        const QString file = scratch.file("m.txt", "5\n64\n");
        const CliRun kirn = run_tool({"-P", port_of(programmer), "burn", "--kind", "kirn", file});
        QCOMPARE(kirn.status, 2);
        // The error gives the file, the line and KIRN's range.
        QVERIFY2(kirn.err.contains(file + ":2: '64' is out of range; KIRN keys are whole numbers from 0 to 63"),
                 qPrintable(kirn.err));
        // Only the KIRN check ran, so OLVA's range is never mentioned.
        QVERIFY(!kirn.err.contains("OLVA"));
        QVERIFY(programmer.received_bytes().empty());
    }

    void burn_kirn_follows_the_ticks_to_completion()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        // Five ticks, 20 ms apart.
        programmer.set_burn_ticks(5, 20ms);
        Scratch scratch;
        // File order and repeats are kept.
        const QString file = scratch.file("keys.txt", "63\n5\n0\n5\n");
        const CliRun run = run_tool({"-P", port_of(programmer), "--json", "burn", "--kind", "kirn", file});
        QCOMPARE(run.status, 0);
        // 'l' opens the KIRN key list, the keys follow in file order with the repeated 5 kept, and
        // 'q' closes the list. Here 'q' is the end of the keys, as the trace test names it, not a
        // version request.
        const Bytes expected = concat({gate_and_identify, {'l', 63, 5, 0, 5, 'q'}});
        QCOMPARE(wire(programmer, expected.size()), expected);
        QCOMPARE(programmer.last_burnt_keys(), (Bytes{63, 5, 0, 5}));
        const QJsonObject o = json_line(run.out_lines().value(0));
        QCOMPARE(o.value("result").toString(), QStringLiteral("succeeded"));
        QCOMPARE(o.value("message").toString(), kirn_done);
        // The JSON result counts every tick the programmer sent.
        QCOMPARE(o.value("ticks").toInt(), 5);
        // The burn has ended on the programmer's side by the time the run returns.
        QVERIFY(!programmer.burning());
    }

    void burn_olva_sends_the_vector_and_follows_it()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        Scratch scratch;
        const CliRun run =
            run_tool({"-P", port_of(programmer), "burn", "--kind", "olva", scratch.file("k.txt", "0\n100\n")});
        QCOMPARE(run.status, 0);
        // 'z' starts the OLVA burn and 's' announces the vector that follows.
        const Bytes expected = concat({gate_and_identify, {'z', 's'}, vector_of({0, 100})});
        QCOMPARE(wire(programmer, expected.size()), expected);
        QCOMPARE(programmer.last_burnt_vector(), vector_of({0, 100}));
        // Without --json, the output is the single completion line.
        QCOMPARE(run.out_lines(), QStringList{olva_done});
    }

    void a_burn_without_its_completion_byte_fails()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        // Ticks further apart than the port connection's read timeout: the programmer falls silent.
        programmer.set_burn_ticks(3, 2000ms);
        Scratch scratch;
        const CliRun run =
            run_tool({"-P", port_of(programmer), "--json", "burn", "--kind", "kirn", scratch.file("k.txt", "1\n")});
        // Status 1 means a programmer failed.
        QCOMPARE(run.status, 1);
        const QJsonObject o = json_line(run.out_lines().value(0));
        // The run sees ticks stop before the completion byte and gives this reason.
        QCOMPARE(o.value("reason").toString(), QStringLiteral("burn_not_completed"));
        QVERIFY(run.err.contains("the burn is not completed"));
    }

    void a_silent_programmer_fails_within_its_bound()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_silent(true);
        // The timings the run used, which set the bound checked below.
        const Timing t = cli_timing();
        const CliRun run = run_tool({"-P", port_of(programmer), "identify"});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("no answer to the version request"), qPrintable(run.err));
        // The settle wait, then the seven report reads of the gate's connection.
        QVERIFY2(run.elapsed_ms < t.settle_wait + 7 * t.gate_read_timeout + 1500,
                 qPrintable(QString::number(run.elapsed_ms)));
        // Without a report, the gate never gets to send the identification request.
        QCOMPARE(wire(programmer, 1), Bytes{'q'});
    }

    void an_incompatible_programmer_is_refused_by_the_gate()
    {
        sim::VirtualProgrammer programmer;
        // Report bytes five and six, the firmware version, make 3.3. The later production tests
        // reuse this report to make the gate refuse.
        programmer.set_version_report({2, 1, 2, 1, 3, 3, 5});
        Scratch scratch;
        const CliRun run =
            run_tool({"-P", port_of(programmer), "burn", "--kind", "kirn", scratch.file("k.txt", "1\n")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("Версия прошивки программатора несовместима с платой"), qPrintable(run.err));
        // The gate's lines explain the refusal.
        QVERIFY2(run.err.contains("\n  Версия прошивки программы: 3.3\n"), qPrintable(run.err));
        QCOMPARE(wire(programmer, 1), Bytes{'q'});
    }

    void prin_sets_the_level_of_an_olva_chip_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("line");
        // Each level is one byte to the programmer: 'p' for soft, 'r' for hard.
        QTest::newRow("soft") << "soft" << int('p') << "Вывод PRIN установлен в 3,5 В (режим SOFT)";
        QTest::newRow("hard") << "hard" << int('r') << "Вывод PRIN установлен в 0 В (режим HARD)";
    }
    void prin_sets_the_level_of_an_olva_chip()
    {
        QFETCH(QString, level);
        QFETCH(int, byte);
        QFETCH(QString, line);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        const CliRun run = run_tool({"-P", port_of(programmer), "prin", level});
        QCOMPARE(run.status, 0);
        const Bytes expected = concat({gate_and_identify, {std::uint8_t(byte)}});
        QCOMPARE(wire(programmer, expected.size()), expected);
        // The programmer keeps the last level byte it took in.
        QCOMPARE(int(programmer.prin_level()), byte);
        QCOMPARE(run.out_lines(), QStringList{line});
    }

    void prin_refuses_a_kirn_chip()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        const CliRun run = run_tool({"-P", port_of(programmer), "prin", "soft"});
        QCOMPARE(run.status, 1);
        // The refusal names the chip that was found.
        QVERIFY(run.err.contains("the chip is KIRN"));
        QCOMPARE(wire(programmer, 2), gate_and_identify);
        // No level byte was sent, so the programmer's level is still 0.
        QCOMPARE(int(programmer.prin_level()), 0);
    }

    void update_frees_the_port_for_avrdude_data()
    {
        QTest::addColumn<QByteArray>("tool_errors");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        // Both rows report exit code 0 from the tool. Only avrdude's error text differs, so that
        // text decides between success and failure here.
        QTest::newRow("success") << QByteArray("avrdude: AVR device initialized and ready\n") << 0
                                 << update_success_text();
        QTest::newRow("failure") << QByteArray("avrdude: ser_open(): can't open device\n") << 1
                                 << update_failure_text();
    }
    void update_frees_the_port_for_avrdude()
    {
        QFETCH(QByteArray, tool_errors);
        QFETCH(int, status);
        QFETCH(QString, line);
        sim::VirtualProgrammer programmer;
        Scratch scratch;
        // A minimal hex line; this runner never reads the file.
        const QString firmware = scratch.file("fw.hex", ":00000001FF\n");
        const QString conf = scratch.file("my.conf", "#\n");
        const QString port = port_of(programmer);
        QStringList arguments;
        bool port_free = false;
        const CliRun run =
            run_tool({"-P", port, "update", "--firmware", firmware, "--avrdude-conf", conf}, [&](CliEnvironment& env) {
                // This runner replaces avrdude and records how it was called.
                env.tool_runner = [&](const QString& program, const QStringList& args, int, const StopSignal*) {
                    arguments = QStringList{program} + args;
                    // The tool runs only once the programmer has answered "a"
                    // and the port is closed again.
                    port_free = programmer.received_bytes() == Bytes{'a'} &&
                                probe_port_verdict(port).state == PortState::usable;
                    ToolResult r;
                    r.started = r.normal_exit = true;
                    r.exit_code = 0;
                    r.standard_error = tool_errors;
                    return r;
                };
            });
        QCOMPARE(run.status, status);
        QVERIFY(port_free);
        // The program is avrdude, with exactly the arguments avrdude_arguments builds from the
        // port, the configuration and the firmware.
        QCOMPARE(arguments, QStringList{"avrdude"} + avrdude_arguments(port, conf, firmware));
        // The memory operation writes the firmware to flash, with the file format given as "a".
        QVERIFY(arguments.contains("flash:w:" + firmware + ":a"));
        // Success is reported on standard output, failure on standard error.
        QVERIFY((status == 0 ? run.out : run.err).contains(line));
        // Before handing the port over, the run sends nothing but 'a'.
        QCOMPARE(programmer.received_bytes(), Bytes{'a'});
    }

    void update_with_avrdude_writes_the_programmers_flash()
    {
        // This test needs a real avrdude at these paths, and it is skipped otherwise.
        if (!QFile::exists("/usr/bin/avrdude") || !QFile::exists("/etc/avrdude.conf"))
            QSKIP("avrdude is not installed");
        sim::VirtualProgrammer programmer;
        Scratch scratch;
        const QByteArray image = firmware_image();
        const QString firmware = scratch.file("firmware.hex", intel_hex(image));
        const CliRun run = run_tool(
            {"-P", port_of(programmer), "update", "--firmware", firmware, "--avrdude-conf", "/etc/avrdude.conf"},
            [](CliEnvironment& env) { env.tool_runner = run_external_tool; });
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(run.out_lines(), QStringList{update_success_text()});
        const Bytes flash = programmer.flash();
        // Only the bytes the image covers are compared, from the start of the flash.
        QCOMPARE(Bytes(flash.begin(), flash.begin() + image.size()), Bytes(image.begin(), image.end()));
    }

    void record_appends_one_line_per_port_and_run()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        Scratch scratch;
        const QByteArray keys = "1\n2\n";
        const QString file = scratch.file("keys.txt", keys);
        const QString record = scratch.path("record.csv");
        const QString port = port_of(programmer);

        // The first run succeeds and creates the record with its header line and one row.
        QCOMPARE(run_tool({"-P", port, "--record", record, "burn", "--kind", "kirn", file}).status, 0);
        const QByteArray after_first = read_all(record);
        // With the socket empty, the second run fails with status 1 and appends a second row.
        programmer.set_chip(sim::ChipKind::none);
        QCOMPARE(run_tool({"-P", port, "--record", record, "burn", "--kind", "kirn", file}).status, 1);

        const QByteArray all = read_all(record);
        QVERIFY(all.startsWith(after_first)); // earlier lines stay as they were
        const QStringList lines = QString::fromUtf8(all).split('\n', Qt::SkipEmptyParts);
        // A header and two rows.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,"
                                          "reason,duration_ms,job_sha256,lot,label,firmware_version"));
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(keys, QCryptographicHash::Sha256).toHex());
        const QStringList first = lines[1].split(',');
        const QStringList second = lines[2].split(',');
        // The serial number 005 comes from the programmer's default report. A success leaves the
        // reason empty.
        QCOMPARE(first.mid(1, 8), (QStringList{"burn", port, "005", "KIRN", file, sha, "succeeded", ""}));
        // The failed row still names the key file and its hash, and it gives no_chip as the
        // reason.
        QCOMPARE(second.mid(1, 8), (QStringList{"burn", port, "005", "none", file, sha, "failed", "no_chip"}));
        const QDateTime when = QDateTime::fromString(first[0], Qt::ISODateWithMs);
        // The time is written in UTC with a trailing Z.
        QVERIFY(first[0].endsWith('Z'));
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QVERIFY(first[9].toInt() > 0);
        // No job; the firmware of the programmer's version report.
        QCOMPARE(first.mid(10, 3), (QStringList{"", "", ""}));
        // The last column is the firmware version from the report, as two numbers joined by a dot.
        QVERIFY2(QRegularExpression("^\\d+\\.\\d+$").match(first.value(13)).hasMatch(), qPrintable(lines[1]));
    }

    void the_record_can_be_asked_what_it_holds()
    {
        sim::VirtualProgrammer programmer;
        // One tick, so each burn ends quickly. The default chip is KIRN, as the port-scan test's
        // identify shows.
        programmer.set_burn_ticks(1, 10ms);
        Scratch scratch;
        const QString record = scratch.path("line.sqlite");
        const QString keys = scratch.file("keys.txt", "1\n2\n");
        const QString port = port_of(programmer);
        QCOMPARE(
            run_tool({"-P", port, "--record", record, "--station", "bench-3", "burn", "--kind", "kirn", keys}).status,
            0);
        // The second bench-3 run finds no chip and fails with status 1.
        programmer.set_chip(sim::ChipKind::none);
        QCOMPARE(
            run_tool({"-P", port, "--record", record, "--station", "bench-3", "burn", "--kind", "kirn", keys}).status,
            1);
        programmer.set_chip(sim::ChipKind::kirn);
        QCOMPARE(
            run_tool({"-P", port, "--record", record, "--station", "bench-4", "burn", "--kind", "kirn", keys}).status,
            0);

        const CliRun summary = run_tool({"record", "summary", "--record", record, "--station", "bench-3", "--json"});
        QCOMPARE(summary.status, 0);
        QList<QJsonObject> groups;
        for (const QString& line : summary.out_lines())
            groups << json_line(line);
        // The bench-4 run is left out by --station.
        QCOMPARE(groups.size(), 2); // KIRN and none, on bench-3 alone
        int passed = 0;
        int failed = 0;
        int refused = 0;
        for (const QJsonObject& g : groups) {
            QCOMPARE(g.value("station").toString(), QStringLiteral("bench-3"));
            passed += g.value("passed").toInt();
            failed += g.value("failed").toInt();
            refused += g.value("refused").toInt();
        }
        QCOMPARE(passed, 1);
        QCOMPARE(failed, 0);
        // An empty socket counts as refused, not failed.
        QCOMPARE(refused, 1); // the empty socket: nothing was sent

        const CliRun exported = run_tool({"record", "export", "--record", record, "--csv"});
        QCOMPARE(exported.status, 0);
        const QStringList lines = exported.out_lines();
        // This SQLite export writes results as "passed" and "failed", where the CSV record test
        // above has "succeeded".
        QCOMPARE(lines.size(), 4); // the header and three rows
        QVERIFY(lines.first().startsWith("time_utc,command,port"));
        QCOMPARE(lines.filter(",bench-4,").size(), 1);
        QCOMPARE(lines.filter(",passed,").size(), 2);
        QCOMPARE(lines.filter(",failed,no_chip,").size(), 1);
        // A query asks the record only: no port is named, none is needed.
        QVERIFY(run_tool({"record", "summary", "--record", scratch.path("absent/line.sqlite")}).status != 0);
        // A misspelt record is no empty one: nothing is made.
        const CliRun misspelt = run_tool({"record", "summary", "--record", scratch.path("lnie.sqlite")});
        QCOMPARE(misspelt.status, 2);
        QVERIFY2(misspelt.err.contains("there is no record"), qPrintable(misspelt.err));
        // The misspelt record was not created as a side effect.
        QVERIFY(!QFileInfo::exists(scratch.path("lnie.sqlite")));
    }

    // The export's filters, in local time, on the rows of one database; a
    // station a spreadsheet would take for a formula is written as text.
    void record_export_keeps_to_its_filters_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("ports"); // of the rows exported, in order
        // Ports in export order, which here is also time order.
        const QStringList all{"A1", "B1", "B2", "B3", "F1"};
        QTest::newRow("every row") << QStringList{} << all;
        QTest::newRow("--csv, as before") << QStringList{"--csv"} << all;
        QTest::newRow("one station") << QStringList{"--station", "line1-B"} << QStringList{"B1", "B2", "B3"};
        // B1 at exactly midnight counts as on or after the date; A1 at 23:59:59 the day before
        // does not.
        QTest::newRow("since a date") << QStringList{"--since", "2030-01-01"} << QStringList{"B1", "B2", "B3", "F1"};
        // A bare date takes in its whole day: B2 at 23:59:59.999 is in, B3 at 00:00 the next day
        // is out.
        QTest::newRow("until a date: its whole day")
            << QStringList{"--until", "2030-01-01"} << QStringList{"A1", "B1", "B2"};
        // A given time is exclusive: B3 at exactly 2030-01-02T00:00 falls outside.
        QTest::newRow("between two times")
            << QStringList{"--since", "2030-01-01T12:00", "--until", "2030-01-02T00:00"} << QStringList{"B2"};
        QTest::newRow("a station since a date")
            << QStringList{"--csv", "--station", "line1-B", "--since", "2030-01-02"} << QStringList{"B3"};
        // Nothing lies past the last row, and the export still prints its header.
        QTest::newRow("after the last row") << QStringList{"--since", "2031-01-01"} << QStringList{};
    }
    void record_export_keeps_to_its_filters()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, ports);
        Scratch scratch;
        const QString target = scratch.path("line.sqlite");
        {
            QString error;
            // Rows are written straight into the record, with no run. The inner block closes the
            // record before the tool reads it.
            std::unique_ptr<Record> record = Record::open(target, {}, error);
            QVERIFY2(record, qPrintable(error));
            const auto add = [&](const QString& port, const QString& station, const QDate& day, const QTime& time) {
                RecordRow r;
                r.run_id = QStringLiteral("run-1");
                // Times are given in local time and stored as UTC. The date filters, which are
                // also in local time, then land on the same rows whatever the machine's time zone.
                r.time_utc = QDateTime(day, time, Qt::LocalTime).toUTC();
                r.command = QStringLiteral("burn");
                r.port = port;
                r.serial_number = QStringLiteral("005");
                r.chip = QStringLiteral("KIRN");
                r.result = RecordResult::passed;
                r.duration_ms = 1000;
                r.station = station;
                r.operator_name = QStringLiteral("anna");
                record->append(r);
            };
            add("A1", "line1-A", QDate(2029, 12, 31), QTime(23, 59, 59));
            add("B1", "line1-B", QDate(2030, 1, 1), QTime(0, 0));
            add("B2", "line1-B", QDate(2030, 1, 1), QTime(23, 59, 59, 999));
            add("B3", "line1-B", QDate(2030, 1, 2), QTime(0, 0));
            // A station that begins with '=' is a formula to a spreadsheet.
            add("F1", "=HYPERLINK(\"http://x\")", QDate(2030, 1, 3), QTime(8, 0));
        }
        const CliRun run = run_tool(QStringList{"record", "export", "--record", target} + options);
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        // Parsing as CSV means quoted fields with commas or quotes come back as one value.
        QList<QStringList> rows = csv_records(run.out);
        QVERIFY(!rows.isEmpty());
        // The first record is the export's header.
        QCOMPARE(rows.takeFirst(), export_header());
        QStringList exported;
        for (const QStringList& row : rows) {
            // Column 2 is the port.
            exported << row.value(2);
            if (row.value(2) == QLatin1String("F1"))
                QCOMPARE(row.value(10), QStringLiteral("'=HYPERLINK(\"http://x\")"));
        }
        QCOMPARE(exported, ports);
    }

    // Each question to the record takes its own options and refuses the rest.
    void record_queries_refuse_what_they_do_not_take_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // --json belongs only to summary, and --csv only to export.
        QTest::newRow("export --json") << QStringList{"record", "export", "--record", "x.sqlite", "--json"}
                                       << "option --json does not apply to 'record export'";
        QTest::newRow("summary --csv") << QStringList{"record", "summary", "--record", "x.sqlite", "--csv"}
                                       << "option --csv does not apply to 'record summary'";
        // Chip and operator options are refused by every record query.
        QTest::newRow("export --kind") << QStringList{"record", "export", "--record", "x.sqlite", "--kind", "kirn"}
                                       << "option --kind does not apply to 'record'";
        QTest::newRow("export --operator") << QStringList{"record", "export", "--record", "x.sqlite", "--operator", "a"}
                                           << "option --operator does not apply to 'record'";
        QTest::newRow("until no date") << QStringList{"record", "export", "--record", "x.sqlite", "--until", "soon"}
                                       << "--until takes a date or a date and time";
        // A --since that comes after --until is refused.
        QTest::newRow("since after until") << QStringList{"record",  "summary",    "--record", "x.sqlite",
                                                          "--since", "2030-01-02", "--until",  "2030-01-01"}
                                           << "--since must come before --until";
    }
    void record_queries_refuse_what_they_do_not_take()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const CliRun run = run_tool(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err_lines().value(0).contains(error), qPrintable(run.err));
        // Two lines: the reason, then where to read more.
        QCOMPARE(run.err_lines().size(), 2); // the reason, then where to read more
        QVERIFY(run.out.isEmpty());
    }

    // Chips refused with nothing sent and commands that program no chip stay
    // out of the yield and the mean cycle; interrupted rows are counted apart.
    void record_summary_counts_yield_over_chips_worked_on()
    {
        // The reasons the record counts as refusals are the ones the runs write.
        QCOMPARE(reasons_that_send_nothing(),
                 (QStringList{reason_name(PortReason::wrong_chip_kind), reason_name(PortReason::key_file_rejected),
                              reason_name(PortReason::no_chip)}));
        Scratch scratch;
        const QString target = scratch.path("line.sqlite");
        {
            QString error;
            std::unique_ptr<Record> record = Record::open(target, {}, error);
            QVERIFY2(record, qPrintable(error));
            const auto add = [&](const QString& command, RecordResult result, const QString& reason, double ms) {
                RecordRow r;
                r.time_utc = QDateTime::currentDateTimeUtc();
                r.command = command;
                r.port = QStringLiteral("/dev/ttyUSB0");
                r.serial_number = QStringLiteral("005");
                r.chip = QStringLiteral("KIRN");
                r.result = result;
                r.reason = reason;
                r.duration_ms = ms;
                r.station = QStringLiteral("line1-A");
                record->append(r);
            };
            // Three burns run to an end (two passed, one not completed), three are refusals with
            // nothing sent, and one was interrupted.
            add("burn", RecordResult::passed, QString(), 1000);
            add("burn", RecordResult::passed, QString(), 2000);
            add("burn", RecordResult::failed, "burn_not_completed", 3000);
            add("burn", RecordResult::failed, "wrong_chip_kind", 10);
            add("burn", RecordResult::failed, "key_file_rejected", 20);
            add("burn", RecordResult::failed, "no_chip", 30);
            add("burn", RecordResult::interrupted, "process_ended", 0);
            // Identify and version program no chip, so they go to the second table.
            add("identify", RecordResult::passed, QString(), 50);
            add("version", RecordResult::failed, "no_reply", 60);
        }
        const CliRun text = run_tool({"record", "summary", "--record", target});
        QVERIFY2(text.status == 0, qPrintable(text.err));
        const QStringList lines = text.out_lines();
        // Header, the burn row, the heading of the second table, its header, and two rows.
        QCOMPARE(lines.size(), 6);
        // Cells are split on two or more spaces, so single spaces inside a cell, as in "MEAN
        // CYCLE" or "2.00 s", stay in one cell.
        const auto cells = [](const QString& line) { return line.split(QRegularExpression("\\s{2,}")); };
        QCOMPARE(cells(lines[0]), (QStringList{"STATION", "PROGRAMMER", "CHIP", "COMMAND", "PASSED", "FAILED",
                                               "INTERRUPTED", "REFUSED", "STARTED", "YIELD", "MEAN CYCLE"}));
        // 2 of the 4 chips worked on passed; the cycle of the 3 that ran to an end.
        QCOMPARE(cells(lines[1]),
                 (QStringList{"line1-A", "005", "KIRN", "burn", "2", "1", "1", "3", "0", "50.0%", "2.00 s"}));
        QCOMPARE(lines[2], QStringLiteral("Commands that program no chip (no yield):"));
        QCOMPARE(cells(lines[3]), (QStringList{"STATION", "PROGRAMMER", "CHIP", "COMMAND", "PASSED", "FAILED"}));
        QCOMPARE(cells(lines[4]), (QStringList{"line1-A", "005", "KIRN", "identify", "1", "0"}));
        QCOMPARE(cells(lines[5]), (QStringList{"line1-A", "005", "KIRN", "version", "0", "1"}));

        const CliRun json = run_tool({"record", "summary", "--record", target, "--json"});
        QCOMPARE(json.status, 0);
        // One JSON object per group: burn, identify, version.
        QCOMPARE(json.out_lines().size(), 3);
        const QJsonObject burn = json_line(json.out_lines()[0]);
        QCOMPARE(burn.value("command").toString(), QStringLiteral("burn"));
        QCOMPARE(burn.value("passed").toInt(), 2);
        QCOMPARE(burn.value("failed").toInt(), 1);
        QCOMPARE(burn.value("interrupted").toInt(), 1);
        QCOMPARE(burn.value("refused").toInt(), 3);
        QCOMPARE(burn.value("yield").toDouble(), 0.5);
        QCOMPARE(burn.value("mean_cycle_ms").toDouble(), 2000.0);
        QCOMPARE(burn.value("programs_chip").toBool(), true);
        const QJsonObject identify = json_line(json.out_lines()[1]);
        QCOMPARE(identify.value("command").toString(), QStringLiteral("identify"));
        QCOMPARE(identify.value("programs_chip").toBool(), false);
        // A command that programs no chip has no yield and no cycle in JSON, just as it has none
        // in the table.
        QVERIFY(!identify.contains("yield"));
        QVERIFY(!identify.contains("mean_cycle_ms"));
    }

    // A CSV record with a damaged line is read past it, saying how many.
    void record_queries_read_past_damaged_csv_lines()
    {
        Scratch scratch;
        // The third row ends at "fai" with no newline, so it runs straight into the next row on
        // one line. That combined line is the one damaged line.
        const QString target = scratch.file(
            "line.csv",
            "time_utc,command,port,serial_number,chip,key_file,key_file_sha256,result,reason,duration_ms\n"
            "2030-01-01T08:00:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,1000\n"
            "2030-01-01T08:01:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,fai" // cut short by a full disk
            "2030-01-01T08:02:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,succeeded,,3000\n"
            "2030-01-01T08:03:00.000Z,burn,/dev/ttyUSB0,005,KIRN,/keys/a.txt,aa11,failed,burn_not_completed,2000\n");
        const QString said =
            QStringLiteral("vostrel-cli: left out 1 damaged line of the record %1 (cut short or run together)")
                .arg(target);
        const CliRun summary = run_tool({"record", "summary", "--record", target, "--json"});
        QCOMPARE(summary.status, 0);
        // The notice goes to standard error, and the summary's output stays machine-readable.
        QCOMPARE(summary.err_lines(), QStringList{said});
        QCOMPARE(summary.out_lines().size(), 1);
        const QJsonObject burn = json_line(summary.out_lines()[0]);
        // The surviving rows are one success and one burn_not_completed.
        QCOMPARE(burn.value("passed").toInt(), 1);
        QCOMPARE(burn.value("failed").toInt(), 1);
        const CliRun exported = run_tool({"record", "export", "--record", target});
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.err_lines(), QStringList{said});
        // The same notice appears on export too.
        QCOMPARE(exported.out_lines().size(), 3); // the header and the two whole rows
    }

    // A line's rows of several jobs, lots, operators and days: the summary
    // groups them as asked (--by), in the table and in JSON.
    void record_summary_groups_by_what_it_is_asked_data()
    {
        QTest::addColumn<QStringList>("by");
        QTest::addColumn<QStringList>("headings");      // the group's own, before CHIP and COMMAND
        QTest::addColumn<QList<QStringList>>("groups"); // the burns' groups: the names, then PASSED
        QTest::addColumn<QStringList>("json_keys");     // the group's names in JSON, as the table's
        // The table shows a job by its first 12 characters. Each job's hash here is one character
        // repeated 64 times, so a, b and c identify the three jobs.
        const QString a = QString(12, 'a');
        const QString b = QString(12, 'b');
        const QString c = QString(12, 'c');
        // The default groups by station and then programmer. line1-A/005 has two passes out of
        // three burns.
        QTest::newRow("default: station and programmer") << QStringList{} << QStringList{"STATION", "PROGRAMMER"}
                                                         << QList<QStringList>{{"line1-A", "005", "KIRN", "burn", "2"},
                                                                               {"line1-B", "005", "OLVA", "burn", "1"},
                                                                               {"line1-B", "007", "KIRN", "burn", "1"}}
                                                         << QStringList{"station", "serial_number"};
        QTest::newRow("station") << QStringList{"--by", "station"} << QStringList{"STATION"}
                                 << QList<QStringList>{{"line1-A", "KIRN", "burn", "2"},
                                                       {"line1-B", "KIRN", "burn", "1"},
                                                       {"line1-B", "OLVA", "burn", "1"}}
                                 << QStringList{"station"};
        QTest::newRow("programmer, wherever it stood") << QStringList{"--by", "programmer"} << QStringList{"PROGRAMMER"}
                                                       << QList<QStringList>{{"005", "KIRN", "burn", "2"},
                                                                             {"005", "OLVA", "burn", "1"},
                                                                             {"007", "KIRN", "burn", "1"}}
                                                       << QStringList{"serial_number"};
        // WO-1 takes in three passes across two stations and two programmers: anna's two and
        // boris's one.
        QTest::newRow("lot") << QStringList{"--by", "lot"} << QStringList{"LOT"}
                             << QList<QStringList>{{"WO-1", "KIRN", "burn", "3"}, {"WO-2", "OLVA", "burn", "1"}}
                             << QStringList{"lot"};
        QTest::newRow("job") << QStringList{"--by", "job"} << QStringList{"JOB", "LOT", "LABEL"}
                             << QList<QStringList>{{a, "WO-1", "rev A", "KIRN", "burn", "2"},
                                                   {b, "WO-1", "rev B", "KIRN", "burn", "1"},
                                                   {c, "WO-2", "rev C", "OLVA", "burn", "1"}}
                             << QStringList{"job_sha256", "lot", "label"};
        QTest::newRow("operator") << QStringList{"--by", "operator"} << QStringList{"OPERATOR"}
                                  << QList<QStringList>{{"anna", "KIRN", "burn", "2"},
                                                        {"boris", "KIRN", "burn", "1"},
                                                        {"boris", "OLVA", "burn", "1"}}
                                  << QStringList{"operator"};
        // Every row is at 23:59:59 local time, so the day a row lands on follows local time.
        QTest::newRow("day") << QStringList{"--by", "day"} << QStringList{"DAY"}
                             << QList<QStringList>{{"2030-01-01", "KIRN", "burn", "2"},
                                                   {"2030-01-02", "KIRN", "burn", "1"},
                                                   {"2030-01-02", "OLVA", "burn", "1"}}
                             << QStringList{"day"};
    }
    void record_summary_groups_by_what_it_is_asked()
    {
        QFETCH(QStringList, by);
        QFETCH(QStringList, headings);
        QFETCH(QList<QStringList>, groups);
        QFETCH(QStringList, json_keys);
        Scratch scratch;
        const QString target = scratch.path("line.sqlite");
        {
            QString error;
            std::unique_ptr<Record> record = Record::open(target, {}, error);
            QVERIFY2(record, qPrintable(error));
            const auto add = [&](const QString& station, const QString& serial, const QString& who, char job,
                                 const QString& lot, const QString& chip, const QString& command, int day,
                                 RecordResult result) {
                RecordRow r;
                // Local time again, so grouping by day does not depend on the machine's time zone.
                r.time_utc = QDateTime(QDate(2030, 1, day), QTime(23, 59, 59), Qt::LocalTime).toUTC();
                r.command = command;
                r.port = QStringLiteral("/dev/ttyUSB0");
                r.serial_number = serial;
                r.chip = chip;
                r.result = result;
                r.reason = result == RecordResult::failed ? QStringLiteral("burn_not_completed") : QString();
                r.duration_ms = 1000;
                r.station = station;
                r.operator_name = who;
                // A job character of 0 means no job, lot or label, as on the version row.
                if (job) {
                    r.job_sha256 = QString(64, QLatin1Char(job));
                    r.lot = lot;
                    r.label = QStringLiteral("rev ") + QChar(job).toUpper();
                }
                record->append(r);
            };
            const auto P = RecordResult::passed;
            add("line1-A", "005", "anna", 'a', "WO-1", "KIRN", "burn", 1, P);
            add("line1-A", "005", "anna", 'a', "WO-1", "KIRN", "burn", 1, P);
            add("line1-A", "005", "anna", 'a', "WO-1", "KIRN", "burn", 1, RecordResult::failed);
            add("line1-B", "007", "boris", 'b', "WO-1", "KIRN", "burn", 2, P);
            // Programmer 005 stands at line1-B here, so station and programmer groupings split it
            // differently.
            add("line1-B", "005", "boris", 'c', "WO-2", "OLVA", "burn", 2, P); // the programmer moved
            add("line1-A", "005", "anna", 0, QString(), "KIRN", "version", 1, P);
        }
        const auto cells = [](const QString& line) { return line.split(QRegularExpression("\\s{2,}")); };
        const CliRun text = run_tool(QStringList{"record", "summary", "--record", target} + by);
        QVERIFY2(text.status == 0, qPrintable(text.err));
        const QStringList lines = text.out_lines();
        // A header, one line per burn group, then the heading, the header and the one version row
        // of the second table.
        QCOMPARE(lines.size(), groups.size() + 4);
        QCOMPARE(cells(lines[0]), headings + QStringList({"CHIP", "COMMAND", "PASSED", "FAILED", "INTERRUPTED",
                                                          "REFUSED", "STARTED", "YIELD", "MEAN CYCLE"}));
        for (int i = 0; i < groups.size(); ++i) {
            const QStringList line = cells(lines[i + 1]);
            // Compares the group's names together with chip and command, and then the cell right
            // after them, which is PASSED.
            QCOMPARE(line.mid(0, headings.size() + 2), groups[i].mid(0, headings.size() + 2));
            QCOMPARE(line.value(headings.size() + 2), groups[i].last());
        }
        QCOMPARE(lines[groups.size() + 1], QStringLiteral("Commands that program no chip (no yield):"));
        QCOMPARE(cells(lines[groups.size() + 2]), headings + QStringList({"CHIP", "COMMAND", "PASSED", "FAILED"}));

        const CliRun json = run_tool(QStringList{"record", "summary", "--record", target, "--json"} + by);
        QVERIFY2(json.status == 0, qPrintable(json.err));
        QList<QJsonObject> burns;
        for (const QString& line : json.out_lines()) {
            const QJsonObject o = json_line(line);
            if (o.value("command").toString() == QLatin1String("burn"))
                burns << o;
        }
        QCOMPARE(burns.size(), groups.size());
        for (int i = 0; i < groups.size(); ++i) {
            for (int k = 0; k < json_keys.size(); ++k) {
                const QString name = groups[i][k];
                // The table shows a job by its first 12 digits; JSON names it whole.
                const QString whole = json_keys[k] == QLatin1String("job_sha256") ? QString(64, name.at(0)) : name;
                QCOMPARE(burns[i].value(json_keys[k]).toString(), whole);
            }
            QCOMPARE(burns[i].value("passed").toInt(), groups[i].last().toInt());
            QCOMPARE(burns[i].value("chip").toString(), groups[i][json_keys.size()]);
            // JSON carries only the names of the chosen grouping, never the other grouping fields.
            for (const QString key : {"station", "serial_number", "lot", "job_sha256", "label", "operator", "day"})
                QCOMPARE(burns[i].contains(key), json_keys.contains(key));
        }
    }

    // The export of one lot, one job (by its SHA-256 or its file), or both:
    // a lot or label as it was written, whatever it holds, quoted and
    // guarded in the CSV, matched as a value, never read as SQL.
    void record_export_keeps_to_a_lot_and_a_job_data()
    {
        QTest::addColumn<QStringList>("options"); // "JOB-FILE": the job file the test writes
        QTest::addColumn<QStringList>("ports");   // of the rows exported, in order
        // Quotes, a comma and markup, all in one lot.
        const QString awkward = QStringLiteral("WO \"1\", <b>x</b>");
        const QString formula = QStringLiteral("=cmd|' /C calc'!A0");
        const QString j1 = QString(64, 'a');
        QTest::newRow("a lot with quotes, a comma and HTML")
            << QStringList{"--lot", awkward} << QStringList{"A1", "B1"};
        // A lot that starts with '=', which a spreadsheet would take as a formula.
        QTest::newRow("a lot a spreadsheet would run") << QStringList{"--lot", formula} << QStringList{"B2"};
        QTest::newRow("a job by its SHA-256") << QStringList{"--job", j1} << QStringList{"A1", "A2"};
        // A hash in capitals matches the same job.
        QTest::newRow("a job by its SHA-256 in capitals")
            << QStringList{"--job", j1.toUpper()} << QStringList{"A1", "A2"};
        // Given a file, the job is matched by the SHA-256 of the file's content.
        QTest::newRow("a job by its file") << QStringList{"--job", "JOB-FILE"} << QStringList{"B1", "B2"};
        QTest::newRow("a lot of a job") << QStringList{"--lot", awkward, "--job", "JOB-FILE"} << QStringList{"B1"};
        QTest::newRow("a lot and a time")
            << QStringList{"--lot", awkward, "--since", "2030-01-02"} << QStringList{"B1"};
        // Lots must match whole: "WO" matches neither "WO-2" nor the awkward lot.
        QTest::newRow("no part of a lot") << QStringList{"--lot", "WO"} << QStringList{};
        // Text that would change an SQL condition is matched as a plain value and finds no row.
        QTest::newRow("a lot that would be SQL") << QStringList{"--lot", "x' OR '1'='1"} << QStringList{};
        QTest::newRow("a lot that would end the statement")
            << QStringList{"--lot", "'); DELETE FROM record_rows; --"} << QStringList{};
    }
    void record_export_keeps_to_a_lot_and_a_job()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, ports);
        Scratch scratch;
        const QString target = scratch.path("line.sqlite");
        // The job file's content. Its hash, j2, is what rows B1 and B2 carry.
        const QByteArray job_text = "{\"kind\": \"kirn\", \"lot\": \"WO \\\"1\\\", <b>x</b>\"}\n";
        const QString job_file = scratch.file("wo1.json", job_text);
        const QString j2 = QString::fromLatin1(QCryptographicHash::hash(job_text, QCryptographicHash::Sha256).toHex());
        const QString awkward = QStringLiteral("WO \"1\", <b>x</b>");
        const QString formula = QStringLiteral("=cmd|' /C calc'!A0");
        {
            QString error;
            std::unique_ptr<Record> record = Record::open(target, {}, error);
            QVERIFY2(record, qPrintable(error));
            const auto add = [&](const QString& port, const QString& job, const QString& lot, const QString& label,
                                 int day) {
                RecordRow r;
                r.time_utc = QDateTime(QDate(2030, 1, day), QTime(8, 0), Qt::LocalTime).toUTC();
                r.command = QStringLiteral("burn");
                r.port = port;
                r.serial_number = QStringLiteral("005");
                r.chip = QStringLiteral("KIRN");
                r.result = RecordResult::passed;
                r.duration_ms = 1000;
                r.station = QStringLiteral("line1-A");
                r.job_sha256 = job;
                r.lot = lot;
                r.label = label;
                r.firmware_version = QStringLiteral("2.3");
                record->append(r);
            };
            // A1 has a label with markup, a comma and quotes.
            add("A1", QString(64, 'a'), awkward, "<i>rev</i>, \"A\"", 1);
            add("A2", QString(64, 'a'), "WO-2", "rev A", 1);
            add("B1", j2, awkward, "rev B", 2);
            // B2's lot starts with '=' and its label with '-'; both are spreadsheet formula
            // starts.
            add("B2", j2, formula, "-1+1", 3);
        }
        // Only an option that is exactly JOB-FILE becomes the job file's path.
        options.replaceInStrings(QRegularExpression("^JOB-FILE$"), job_file);
        const CliRun run = run_tool(QStringList{"record", "export", "--record", target} + options);
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QList<QStringList> rows = csv_records(run.out);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.takeFirst(), export_header());
        // Column positions are looked up in the header rather than counted by hand.
        const int lot = int(export_header().indexOf("lot"));
        const int label = int(export_header().indexOf("label"));
        const int job = int(export_header().indexOf("job_sha256"));
        QStringList exported;
        for (const QStringList& row : rows) {
            QCOMPARE(row.size(), export_header().size());
            exported << row.value(2);
            if (row.value(2) == QLatin1String("A1")) {
                // After CSV parsing, quotes, commas and markup come back exactly as they were
                // written.
                QCOMPARE(row.value(lot), awkward);
                QCOMPARE(row.value(label), QStringLiteral("<i>rev</i>, \"A\""));
            }
            if (row.value(2) == QLatin1String("B2")) {
                // A value that starts with '=' or '-' comes back behind an apostrophe.
                QCOMPARE(row.value(lot), QLatin1Char('\'') + formula);
                QCOMPARE(row.value(label), QStringLiteral("'-1+1"));
                QCOMPARE(row.value(job), j2);
            }
        }
        QCOMPARE(exported, ports);
        // The summary takes the same filters, and the record stands whole.
        const CliRun summary = run_tool(QStringList{"record", "summary", "--record", target, "--json"} + options);
        QVERIFY2(summary.status == 0, qPrintable(summary.err));
        int passed = 0;
        for (const QString& line : summary.out_lines())
            passed += json_line(line).value("passed").toInt();
        // Every row passed, so the summary's passes add up to the number of rows exported.
        QCOMPARE(passed, ports.size());
        // A header and all four rows: none was deleted by any of the filters above.
        QCOMPARE(csv_records(run_tool({"record", "export", "--record", target}).out).size(), 5);
    }

    // What the lot, job and grouping filters cannot use is refused before the
    // record is asked.
    void record_query_filters_refuse_what_they_cannot_use_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // An unreadable job gives one line and no usage hint, yet still status 2.
        QTest::addColumn<int>("said_lines"); // a usage error adds where to read more
        const QStringList summary{"record", "summary", "--record", "x.sqlite"};
        QTest::newRow("--by on export") << QStringList{"record", "export", "--record", "x.sqlite", "--by", "lot"}
                                        << "option --by does not apply to 'record export'" << 2;
        QTest::newRow("--by unknown") << summary + QStringList{"--by", "week"}
                                      << "--by takes station, programmer, lot, job, operator or day, not 'week'" << 2;
        QTest::newRow("--lot with a newline")
            << summary + QStringList{"--lot", "WO\n1"}
            << "--lot holds a control character (U+000A at character 3); a lot is plain text" << 2;
        QTest::newRow("--lot empty") << summary + QStringList{"--lot", ""} << "--lot needs a lot" << 2;
        QTest::newRow("--job empty") << summary + QStringList{"--job", ""} << "--job needs a job file or its SHA-256"
                                     << 2;
        QTest::newRow("--job unreadable")
            << QStringList{"record", "export", "--record", "RECORD", "--job", "NO-JOB"} << "cannot read the job" << 1;
    }
    void record_query_filters_refuse_what_they_cannot_use()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(int, said_lines);
        Scratch scratch;
        const QString record = scratch.path("line.sqlite");
        {
            QString open_error;
            // An empty record is created first, so only the options can cause the errors.
            QVERIFY2(Record::open(record, {}, open_error), qPrintable(open_error));
        }
        // Placeholders become the real record and a job file that does not exist.
        arguments.replaceInStrings(QRegularExpression("^RECORD$"), record);
        arguments.replaceInStrings(QRegularExpression("^NO-JOB$"), scratch.path("absent.json"));
        const CliRun run = run_tool(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err_lines().value(0).contains(error), qPrintable(run.err));
        QCOMPARE(run.err_lines().size(), said_lines);
        QVERIFY(run.out.isEmpty());
    }

    void a_record_that_cannot_be_appended_stops_the_run_before_any_byte()
    {
        sim::VirtualProgrammer programmer;
        Scratch scratch;
        // The record's folder does not exist.
        const CliRun run =
            run_tool({"-P", port_of(programmer), "--record", scratch.path("no-such-folder/record.csv"), "identify"});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("cannot open the record"), qPrintable(run.err));
        // The record is opened before the port, so the programmer got nothing.
        QVERIFY(programmer.received_bytes().empty());
        QVERIFY(run.out.isEmpty());
    }

    void trace_names_every_byte_of_a_kirn_burn()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        programmer.set_burn_ticks(2, 20ms);
        // 0x00 and 'V' go out ahead of the report; the trace names each of them as skipped.
        programmer.set_version_report({2, 3, 2, 3, 2, 3, 5}, {0, 'V'});
        Scratch scratch;
        const QString trace = scratch.path("trace.txt");
        const QString port = port_of(programmer);
        const CliRun run =
            run_tool({"-P", port, "--trace", trace, "burn", "--kind", "kirn", scratch.file("k.txt", "5\n63\n")});
        QCOMPARE(run.status, 0);
        bool times_rise = false;
        const QStringList lines = trace_without_times(QString::fromUtf8(read_all(trace)), &times_rise);
        QVERIFY(times_rise);
        QStringList expected{"TX 0x71 q version request", "RX 0x00 0x00 before the report, skipped",
                             "RX 0x56 V filler before the report, skipped"};
        const char* fields[] = {"board version",           "board modification", "programmer version",
                                "programmer modification", "firmware version",   "firmware modification",
                                "programmer serial number"};
        const int report[] = {2, 3, 2, 3, 2, 3, 5};
        // Each report byte is printed in two hex digits together with its field, so 5 reads "RX
        // 0x05 report byte 7, programmer serial number".
        for (int i = 0; i < 7; ++i)
            expected << QStringLiteral("RX 0x%1 report byte %2, %3")
                            .arg(report[i], 2, 16, QChar('0'))
                            .arg(i + 1)
                            .arg(fields[i]);
        // The bytes of a KIRN burn, each with its meaning, and one "g" line per tick.
        expected << "TX 0xa9 identification request"
                 << "RX 0x55 U KIRN present"
                 << "TX 0x6c l start of KIRN burn"
                 << "RX 0x6f o ready for KIRN keys"
                 << "TX 0x05 KIRN key 5"
                 << "TX 0x3f KIRN key 63"
                 << "TX 0x71 q end of KIRN keys"
                 << "RX 0x67 g KIRN tick"
                 << "RX 0x67 g KIRN tick"
                 << "RX 0x75 u KIRN burn complete";
        // Every trace line names its port after the time.
        for (QString& line : expected)
            line.prepend(port + ' ');
        QCOMPARE(lines, expected);
    }

    void trace_names_the_switches_of_an_olva_burn()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        programmer.set_burn_ticks(1, 20ms);
        Scratch scratch;
        const CliRun run = run_tool(
            {"-P", port_of(programmer), "--trace", "-", "burn", "--kind", "olva", scratch.file("k.txt", "369\n0\n")});
        QCOMPARE(run.status, 0);
        const QString p = port_of(programmer) + ' ';
        QStringList switches;
        for (const QString& line : run.err_lines())
            if (line.section(' ', 4).startsWith("switch "))
                switches << line.section(' ', 4);
        // One line per switch, from 369 down to 0.
        QCOMPARE(switches.size(), 370);
        // Keys 369 and 0 are set and the switches between them are not.
        QCOMPARE(switches.first(), QStringLiteral("switch 369 = 1"));
        QCOMPARE(switches.at(1), QStringLiteral("switch 368 = 0"));
        QCOMPARE(switches.last(), QStringLiteral("switch 0 = 1"));
        for (const char* meaning :
             {"RX 0x31 1 OLVA present", "TX 0x7a z start of OLVA burn", "RX 0x6b k ready for OLVA burn",
              "TX 0x73 s switch vector follows", "RX 0x76 v ready for the switch vector", "RX 0x70 p OLVA tick",
              "RX 0x71 q OLVA burn complete"})
            QVERIFY2(run.err.contains(p + meaning), meaning);
    }

    void the_exchanges_diagnostics_only_when_asked_for()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_burn_ticks(1, 20ms);
        Scratch scratch;
        const QString keys = scratch.file("k.txt", "5\n");
        const QString port = port_of(programmer);
        const CliRun quiet = run_tool({"-P", port, "burn", "--kind", "kirn", keys});
        QCOMPARE(quiet.status, 0);
        // Without --verbose, the window's lines stay out.
        QVERIFY2(!quiet.err.contains("Работаем с портом"), qPrintable(quiet.err));
        const CliRun verbose = run_tool({"-P", port, "--verbose", "burn", "--kind", "kirn", keys});
        QCOMPARE(verbose.status, 0);
        // The window's own lines, named by port, and never among the results.
        QVERIFY2(verbose.err.contains(port + ": Работаем с портом " + port), qPrintable(verbose.err));
        QVERIFY2(verbose.err.contains(port + ": [5]"), qPrintable(verbose.err));
        // --verbose changes only standard error; the results are byte for byte the same.
        QCOMPARE(verbose.out, quiet.out);
    }

    void trace_line_format()
    {
        // 2013482 µs prints as "2013.482ms". The byte is shown in hex, then the meaning follows.
        QCOMPARE(trace_line(std::chrono::microseconds(2013482), "/dev/ttyUSB0", WireDirection::to_programmer, 'q',
                            "q version request"),
                 QStringLiteral("2013.482ms /dev/ttyUSB0 TX 0x71 q version request"));
        // With no meaning, the line ends at the hex byte; 5 µs prints as "0.005ms".
        QCOMPARE(trace_line(std::chrono::microseconds(5), "COM3", WireDirection::from_programmer, 0x00, {}),
                 QStringLiteral("0.005ms COM3 RX 0x00"));
    }

    // One command on three programmers, each on its own connection: the
    // chips of the --kind kind are burnt, the other kind's is refused with
    // nothing of a burn sent, and the summary table has a row for each.
    void three_programmers_burnt_in_one_command()
    {
        std::vector<std::unique_ptr<sim::VirtualProgrammer>> programmers;
        // The two KIRN programmers hold kind-matching chips, and the OLVA one in the middle does
        // not.
        for (sim::ChipKind chip : {sim::ChipKind::kirn, sim::ChipKind::olva, sim::ChipKind::kirn}) {
            programmers.push_back(std::make_unique<sim::VirtualProgrammer>());
            programmers.back()->set_chip(chip);
            programmers.back()->set_burn_ticks(3, 30ms);
        }
        Scratch scratch;
        QStringList arguments;
        for (const auto& p : programmers)
            arguments << "-P" << port_of(*p);
        const QString record = scratch.path("record.csv");
        const CliRun run = run_tool(
            arguments + QStringList{"--record", record, "burn", "--kind", "kirn", scratch.file("k.txt", "2\n9\n")});
        // One refusal is enough to make the whole command end with status 1.
        QCOMPARE(run.status, 1);

        const Bytes kirn = concat({gate_and_identify, {'l', 2, 9, 'q'}});
        QCOMPARE(wire(*programmers[0], kirn.size()), kirn);
        // The OLVA programmer is waited on for the KIRN count, so this wait runs its full 3 s
        // before returning only the gate and identification.
        QCOMPARE(wire(*programmers[1], kirn.size()), gate_and_identify);
        QCOMPARE(wire(*programmers[2], kirn.size()), kirn);
        QVERIFY(programmers[1]->last_burnt_vector().empty());

        const QStringList out = run.out_lines();
        // Each success line is prefixed with its port, in the order the ports were given.
        QCOMPARE(out.mid(0, 2), (QStringList{port_of(*programmers[0]) + ": " + kirn_done,
                                             port_of(*programmers[2]) + ": " + kirn_done}));
        // Two success lines, the table header, and three rows.
        QCOMPARE(out.size(), 6);
        QVERIFY(out[2].startsWith("PORT") && out[2].contains("CHIP") && out[2].contains("RESULT") &&
                out[2].contains("DURATION"));
        const QStringList rows[] = {{port_of(*programmers[0]), "KIRN", "succeeded"},
                                    {port_of(*programmers[1]), "OLVA", "failed", "wrong_chip_kind"},
                                    {port_of(*programmers[2]), "KIRN", "succeeded"}};
        for (int i = 0; i < 3; ++i) {
            // After collapsing spaces, each row splits into port, chip, result, the duration's two
            // tokens, and the reason if there is one.
            const QStringList row = out[3 + i].simplified().split(' ');
            // The duration ("0.12 s") between the result and the reason.
            QCOMPARE(row.mid(0, 3) + row.mid(5), rows[i]);
        }
        const QStringList lines = QString::fromUtf8(read_all(record)).split('\n', Qt::SkipEmptyParts);
        // A header and one row per port.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.filter(",failed,wrong_chip_kind,").size(), 1);
        // One progress line per port and phase, each naming its port.
        QVERIFY(run.err.contains(port_of(*programmers[0]) + ": burning"));
        // A refused port never reaches the burning phase.
        QVERIFY(!run.err.contains(port_of(*programmers[1]) + ": burning"));
        QVERIFY(run.err.contains(port_of(*programmers[2]) + ": burning"));
    }

    void a_port_that_cannot_be_opened_is_no_usable_port()
    {
        const CliRun run = run_tool({"-P", "/dev/vostrel-no-such-port", "identify"});
        // Status 3 means no usable port.
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains("/dev/vostrel-no-such-port"), qPrintable(run.err));
    }

    void ports_are_chosen_by_the_scan_without_port_options()
    {
        sim::VirtualProgrammer programmer;
        const QString port = port_of(programmer);
        auto with_survey = [](QList<PortSurvey> found) {
            // Replaces the port scan with a fixed list, copied into each lambda.
            return [found](CliEnvironment& env) { env.survey_ports = [found] { return found; }; };
        };
        const PortSurvey denied = survey("/dev/ttyACM0", PortState::permission_denied);
        const PortSurvey placeholder = survey("/dev/ttyS0", PortState::unusable, true);

        // A placeholder is passed over, leaving one usable port that is chosen.
        CliRun run = run_tool({"identify"}, with_survey({placeholder, survey(port, PortState::usable)}));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out_lines().value(0), QStringLiteral("chip: KIRN"));

        run = run_tool({"identify"},
                       with_survey({survey(port, PortState::usable), survey("/dev/ttyUSB1", PortState::usable)}));
        // Two usable ports without a -P option are ambiguous: status 2, naming both ports.
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("several usable ports: " + port + ", /dev/ttyUSB1"), qPrintable(run.err));

        run = run_tool({"identify"}, with_survey({placeholder, denied}));
        QCOMPARE(run.status, 3);
        // The denied port is named together with why it is unusable. The placeholder is not
        // mentioned at all.
        QVERIFY2(run.err.contains("no usable port among /dev/ttyACM0"), qPrintable(run.err));
        QVERIFY2(run.err.contains(port_problem_text(denied.verdict)), qPrintable(run.err));
        QVERIFY(!run.err.contains("ttyS0"));

        // The default scan returns nothing.
        run = run_tool({"identify"});
        QCOMPARE(run.status, 3);
        QVERIFY(run.err.contains("found no serial port"));
    }

    void ports_lists_every_candidate_with_its_verdict()
    {
        PortSurvey busy = survey("/dev/ttyUSB1", PortState::busy);
        busy.verdict.holder = QStringLiteral("minicom, pid 42");
        const QList<PortSurvey> found{survey("/dev/ttyS0", PortState::unusable, true),
                                      survey("/dev/ttyUSB0", PortState::usable),
                                      busy,
                                      survey("/dev/ttyACM0", PortState::permission_denied),
                                      survey("/dev/ttyACM1", PortState::vanished),
                                      survey("/dev/ttyXR0", PortState::unusable)};
        const auto with_found = [found](CliEnvironment& env) { env.survey_ports = [found] { return found; }; };
        CliRun run = run_tool({"ports"}, with_found);
        QCOMPARE(run.status, 0);
        // Each name is padded to one column, followed by its state and any problem. A placeholder
        // is described as having no hardware behind the name.
        QCOMPARE(run.out_lines(),
                 (QStringList{"/dev/ttyS0    placeholder: no hardware behind the name", "/dev/ttyUSB0  usable",
                              "/dev/ttyUSB1  busy: " + port_problem_text(busy.verdict),
                              "/dev/ttyACM0  permission denied: " + port_problem_text(found[3].verdict),
                              "/dev/ttyACM1  vanished", "/dev/ttyXR0   unusable: No such device"}));

        run = run_tool({"ports", "--json"},
                       [found](CliEnvironment& env) { env.survey_ports = [found] { return found.mid(2); }; });
        QCOMPARE(run.status, 3);
        QCOMPARE(run.out_lines().size(), 4);
        QCOMPARE(json_line(run.out_lines()[0]).value("state").toString(), QStringLiteral("busy"));
        QCOMPARE(json_line(run.out_lines()[0]).value("problem").toString(), port_problem_text(busy.verdict));
    }

    void json_gives_one_object_per_port()
    {
        sim::VirtualProgrammer programmer;
        const CliRun run = run_tool({"-P", port_of(programmer), "--json", "identify"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out_lines().size(), 1);
        const QJsonObject o = json_line(run.out_lines()[0]);
        QCOMPARE(o.value("port").toString(), port_of(programmer));
        QCOMPARE(o.value("command").toString(), QStringLiteral("identify"));
        QCOMPARE(o.value("result").toString(), QStringLiteral("succeeded"));
        QCOMPARE(o.value("reason").toString(), QStringLiteral("succeeded"));
        QCOMPARE(o.value("exit_status").toInt(), 0);
        QCOMPARE(o.value("chip").toString(), QStringLiteral("KIRN"));
        const QJsonObject report = o.value("version_report").toObject();
        QCOMPARE(report.value("software_modification").toInt(), 3);
        QCOMPARE(report.value("hardware_serial_number").toInt(), 5);
        QCOMPARE(report.value("serial_number_text").toString(), QStringLiteral("005"));
        // Two bytes sent: the gate and the identification. Eight received: the seven report bytes
        // and the chip's answer.
        QCOMPARE(o.value("bytes_sent").toInt(), 2);
        QCOMPARE(o.value("bytes_received").toInt(), 8);
        const QJsonObject phases = o.value("phases_ms").toObject();
        // QJsonObject keeps its keys in sorted order, so "identification" comes before "version
        // gate".
        QCOMPARE(phases.keys(), (QStringList{"identification", "version gate"}));
        const Timing t = cli_timing();
        // The gate phase includes at least the settle wait.
        QVERIFY(phases.value("version gate").toDouble() >= t.settle_wait);
        QVERIFY(o.value("duration_ms").toDouble() >= 2 * t.settle_wait);
    }

    void progress_is_a_bar_only_on_a_terminal()
    {
        sim::VirtualProgrammer programmer;
        const CliRun bar =
            run_tool({"-P", port_of(programmer), "identify"}, [](CliEnvironment& env) { env.err_is_terminal = true; });
        QCOMPARE(bar.status, 0);
        // On a terminal, each progress update first clears the line with the erase-line escape.
        QVERIFY(bar.err.contains("\x1b[2K"));
        // The bar is 30 characters wide and full at 100%.
        QVERIFY(bar.err.contains("[##############################] 100% succeeded"));
        const CliRun plain = run_tool({"-P", port_of(programmer), "identify"});
        QVERIFY(!plain.err.contains('\x1b'));
        // Off a terminal there are no escapes, only one plain line per phase.
        QVERIFY(plain.err.contains(port_of(programmer) + ": version gate\n"));
    }

    // Two names of one programmer (the device and a link to it, as
    // /dev/serial/by-id gives) would be two lanes on one port, the second
    // never able to take it: refused before any byte, naming both.
    void the_same_programmer_named_twice_is_refused_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("link_first");
        QTest::newRow("identify") << QStringList{"identify"} << false;
        QTest::newRow("identify, the link first") << QStringList{"identify"} << true;
        QTest::newRow("burn") << QStringList{"burn", "--kind", "kirn"} << false;
        QTest::newRow("production mode") << QStringList{"burn", "--auto", "--yes", "--no-record", "--kind", "kirn"}
                                         << true;
    }
    void the_same_programmer_named_twice_is_refused()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, link_first);
        sim::VirtualProgrammer programmer;
        Scratch scratch;
        const QString device = port_of(programmer);
        const QString link = scratch.path("usb-Vostrel_Programmer_005-if00");
        // A symbolic link to the programmer's device, standing for a /dev/serial/by-id name.
        QVERIFY(QFile::link(device, link));
        const QString first = link_first ? link : device;
        const QString second = link_first ? device : link;
        QStringList arguments = QStringList{"-P", first, "-P", second} + command;
        if (command.first() == "burn")
            arguments << scratch.file("k.txt", "5\n");
        const CliRun run = run_tool(arguments);
        QCOMPARE(run.status, 2);
        // Exactly one line, giving both names and the canonical device both resolve to, with no
        // usage hint.
        QCOMPARE(run.err_lines(),
                 QStringList{"vostrel-cli: " + first + " and " + second + " are one programmer (both lead to " +
                             QFileInfo(device).canonicalFilePath() + "): give each port once"});
        QVERIFY(run.out.isEmpty());
        // Refused before any byte, in both orders and in production mode alike.
        QVERIFY(programmer.received_bytes().empty());
    }

    // The operator types the key file's first 12 digits before the first
    // chip. A slip of the finger is asked again, three answers in all, and
    // nothing is sent before the right one. (The programmer's gate refuses
    // it, which ends the line once it has started.)
    void arming_asks_again_after_a_mistyped_hash_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("said");
        // The first 12 hex digits of the SHA-256 of "5\n", the content of the key file written
        // below.
        const QString right =
            QString::fromLatin1(QCryptographicHash::hash("5\n", QCryptographicHash::Sha256).toHex().left(12));
        QTest::newRow("right at once") << QStringList{right} << true << 1 << QString();
        // Surrounding spaces and capitals are accepted.
        QTest::newRow("capitals and spaces") << QStringList{"  " + right.toUpper() + " "} << true << 1 << QString();
        QTest::newRow("one slip") << QStringList{"0123456789ab", right} << true << 2
                                  << "those are not the key file's digits; 2 tries left";
        QTest::newRow("two slips") << QStringList{right.left(11), right + "0", right} << true << 3
                                   << "those are not the key file's digits; 1 try left";
        // A 1000-character line counts as just one slip.
        QTest::newRow("a line longer than any answer")
            << QStringList{QString(1000, '7'), right} << true << 2 << "2 tries left";
        // After three slips the fourth, right answer is never read. The run ends with status 2 and
        // nothing was sent.
        QTest::newRow("three slips") << QStringList{"a", "b", "c", right} << false << 3
                                     << "those are not the key file's digits; nothing was sent";
        // Input that ends before any answer counts as no answer: one question, then status 2.
        QTest::newRow("no answer") << QStringList{} << false << 1 << "no answer; nothing was sent";
    }
    void arming_asks_again_after_a_mistyped_hash()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, started);
        QFETCH(int, questions);
        QFETCH(QString, said);
        sim::VirtualProgrammer programmer;
        programmer.set_version_report({2, 1, 2, 1, 3, 3, 5});
        Scratch scratch;
        QBuffer typed;
        // Every answer ends with a newline, so each arrives as a complete line.
        typed.setData(answers.isEmpty() ? QByteArray() : (answers.join('\n') + '\n').toUtf8());
        typed.open(QIODevice::ReadOnly);
        const CliRun run = run_tool({"-P", port_of(programmer), "burn", "--auto", "--no-record", "--kind", "kirn",
                                     scratch.file("k.txt", "5\n")},
                                    [&typed](CliEnvironment& env) {
                                        env.in = &typed;
                                        // The run is told its input is a terminal, and no --yes is
                                        // given.
                                        env.in_is_terminal = true;
                                    });
        // Counts how many times the question was asked.
        QCOMPARE(run.err.count("Type the first 12 hex digits of the SHA-256 to start: "), questions);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        // The run started, and then the gate refused the report: status 1, with only 'q' sent.
        if (started) {
            QCOMPARE(run.status, 1);
            QVERIFY2(run.out.contains("programmer refused"), qPrintable(run.out));
            QCOMPARE(wire(programmer, 1), Bytes{'q'});
        } else {
            QCOMPARE(run.status, 2);
            QVERIFY(run.out.isEmpty());
            QVERIFY(programmer.received_bytes().empty());
        }
    }

    // A line's event log carries the date: a log read days later, or one
    // that runs past midnight, tells its days apart.
    void production_event_lines_carry_the_date()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_version_report({2, 1, 2, 1, 3, 3, 5});
        Scratch scratch;
        const QString port = port_of(programmer);
        const QString keys = scratch.file("k.txt", "5\n");
        const QStringList arguments{"-P", port, "burn", "--auto", "--yes", "--no-record", "--kind", "kirn", keys};
        const CliRun lines = run_tool(arguments);
        QCOMPARE(lines.status, 1);
        // A local date and time come before the port on each event line.
        const QRegularExpression dated(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) ") +
                                       QRegularExpression::escape(port) + QStringLiteral(": programmer refused"));
        const QRegularExpressionMatch m = dated.match(lines.out_lines().value(0));
        QVERIFY2(m.hasMatch(), qPrintable(lines.out));
        const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Within a minute of now, in local time.
        QVERIFY(qAbs(at.secsTo(QDateTime::currentDateTime())) < 60);

        const CliRun json = run_tool(QStringList{"--json"} + arguments);
        QCOMPARE(json.status, 1);
        const QJsonObject refused = json_line(json.out_lines().value(0));
        QCOMPARE(refused.value("event").toString(), QStringLiteral("programmer_refused"));
        const QDateTime utc = QDateTime::fromString(refused.value("time_utc").toString(), Qt::ISODateWithMs);
        // In JSON the time is UTC and parses as UTC.
        QCOMPARE(utc.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(utc.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    // "1 key", "2 keys": counts in the right number.
    void counts_are_said_in_the_right_number()
    {
        Scratch scratch;
        const QString one = scratch.file("one.txt", "5\n");
        const QString two = scratch.file("two.txt", "5\n6\n");
        // One key is said in the singular, two in the plural.
        QCOMPARE(run_tool({"check", "--kind", "kirn", one}).out_lines(),
                 QStringList{one + ": passes the KIRN key check (1 key)"});
        QCOMPARE(run_tool({"check", "--kind", "kirn", two}).out_lines(),
                 QStringList{two + ": passes the KIRN key check (2 keys)"});
        sim::VirtualProgrammer programmer;
        programmer.set_version_report({2, 1, 2, 1, 3, 3, 5});
        const CliRun production =
            run_tool({"-P", port_of(programmer), "burn", "--auto", "--yes", "--no-record", "--kind", "olva", one});
        // Production mode lists the chip kind and the key count on standard error, worded the same
        // way.
        QVERIFY2(production.err_lines().contains("  chip kind: OLVA, 1 key"), qPrintable(production.err));
    }
};

// The test runs under a non-GUI application. The moc include supplies the Q_OBJECT code for a
// class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
