// SPDX-License-Identifier: GPL-3.0-or-later
#include "byte_list.h"
#include "console_command.h"
#include "event_line.h"
#include "line_writer.h"
#include "sim_options.h"
#include "wire_event.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

Q_DECLARE_METATYPE(sim::ConsoleCommand)

using namespace std::chrono_literals;
using Kind = sim::ConsoleCommand::Kind;

namespace {

// Only kind is set and every other field keeps its default, so in accepted_lines the fields a
// command does not use must also be left at their defaults.
sim::ConsoleCommand make(Kind kind)
{
    sim::ConsoleCommand command;
    command.kind = kind;
    return command;
}

sim::ConsoleCommand chip(sim::ChipKind kind)
{
    auto command = make(Kind::chip);
    command.chip = kind;
    return command;
}

// Used for the send and report kinds, which both carry a byte list.
sim::ConsoleCommand with_bytes(Kind kind, std::vector<std::uint8_t> bytes)
{
    auto command = make(kind);
    command.bytes = std::move(bytes);
    return command;
}

// A delay of 0 is a valid value here; the "late 0 removes" row expects it to parse like any other
// delay.
sim::ConsoleCommand late(std::uint8_t code, std::chrono::milliseconds delay)
{
    auto command = make(Kind::late);
    command.code = code;
    command.delay = delay;
    return command;
}

// Reads what is in the pipe now, without waiting.
QByteArray read_available(int fd)
{
    // Never blocks, because Pipe makes the read end non-blocking: read returns -1 once the pipe is
    // empty (or 0 at end of file), and the loop stops there.
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, int(n));
    return bytes;
}

struct Pipe {
    // Only the read end is non-blocking, so the LineWriter under test writes to an ordinary
    // blocking pipe. ok is false if either step fails.
    Pipe() { ok = ::pipe2(fds, O_CLOEXEC) == 0 && fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0; }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

sim::ConsoleCommand serial(std::uint8_t number)
{
    auto command = make(Kind::serial);
    command.serial = number;
    return command;
}

sim::ConsoleCommand silent(bool on)
{
    auto command = make(Kind::silent);
    command.on = on;
    return command;
}

} // namespace

class TestConsoleCommand : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a console line with the command it must parse to.
    void accepted_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<sim::ConsoleCommand>("expected");
        QTest::newRow("chip olva") << "chip olva" << chip(sim::ChipKind::olva);
        QTest::newRow("chip kirn") << "chip kirn" << chip(sim::ChipKind::kirn);
        // Surrounding spaces, a tab between the words and a trailing carriage return are all
        // tolerated.
        QTest::newRow("chip none, blanks around") << "  chip \t none \r" << chip(sim::ChipKind::none);
        QTest::newRow("unplug") << "unplug" << make(Kind::unplug);
        QTest::newRow("plug") << "plug" << make(Kind::plug);
        QTest::newRow("silent on") << "silent on" << silent(true);
        QTest::newRow("silent off") << "silent off" << silent(false);
        QTest::newRow("send hex") << "send 0x56,0x00" << with_bytes(Kind::send, {0x56, 0x00});
        // A single character stands for its own code and longer numbers are decimal: "V,q,169"
        // gives 0x56, 0x71, 169.
        QTest::newRow("send characters and decimal") << "send V,q,169" << with_bytes(Kind::send, {'V', 'q', 169});
        QTest::newRow("late character") << "late q 250" << late('q', 250ms);
        QTest::newRow("late hex") << "late 0xA9 1000" << late(0xA9, 1000ms);
        // "108" has three digits, so it is the decimal code 108 ('l') rather than a character;
        // "010" is ten milliseconds, not octal eight.
        QTest::newRow("late decimal code, ms in decimal") << "late 108 010" << late('l', 10ms);
        QTest::newRow("late 0 removes") << "late l 0" << late('l', 0ms);
        QTest::newRow("report") << "report 2,3,2,3,2,3,5" << with_bytes(Kind::report, {2, 3, 2, 3, 2, 3, 5});
        QTest::newRow("serial") << "serial 12" << serial(12);
        // Leading zeros do not switch to octal, so 010 is ten.
        QTest::newRow("serial with leading zeros is decimal") << "serial 010" << serial(10);
        QTest::newRow("serial 0, none") << "serial 0" << serial(0);
        QTest::newRow("serial 255") << "serial 255" << serial(255);
        QTest::newRow("help") << "help" << make(Kind::help);
        QTest::newRow("quit") << "quit" << make(Kind::quit);
    }
    // A successful parse must also leave error empty.
    void accepted_lines()
    {
        QFETCH(QString, line);
        QFETCH(sim::ConsoleCommand, expected);
        const auto parsed = sim::parse_console_command(line.toStdString());
        QVERIFY2(parsed.command.has_value(), parsed.error.c_str());
        QVERIFY(*parsed.command == expected);
        QVERIFY(parsed.error.empty());
    }

    // The reason is matched with startsWith, so a row may give only the start of the message:
    // "usage: chip" accepts any longer usage text.
    void refused_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown") << "frobnicate"
                                 << "unknown command frobnicate";
        // Command words are case-sensitive.
        QTest::newRow("upper case") << "CHIP olva"
                                    << "unknown command CHIP";
        QTest::newRow("no such chip") << "chip purple"
                                      << "no chip kind purple";
        QTest::newRow("chip without kind") << "chip"
                                           << "usage: chip olva|kirn|none";
        QTest::newRow("two chips") << "chip olva kirn"
                                   << "usage: chip";
        QTest::newRow("unplug with an argument") << "unplug now"
                                                 << "usage: unplug";
        QTest::newRow("silent what") << "silent maybe"
                                     << "silent takes on or off";
        QTest::newRow("send nothing") << "send"
                                      << "usage: send";
        QTest::newRow("send too big") << "send 0x100"
                                      << "not a byte list: 0x100";
        QTest::newRow("send empty item") << "send 1,,2"
                                         << "not a byte list";
        QTest::newRow("send trailing comma") << "send 1,2,"
                                             << "not a byte list";
        // The space splits the list into two arguments, which gives a usage error rather than a
        // byte-list error.
        QTest::newRow("send spaced list") << "send 1, 2"
                                          << "usage: send";
        QTest::newRow("late without delay") << "late q"
                                            << "usage: late CODE MS";
        QTest::newRow("late bad code") << "late qq 10"
                                       << "not a command code: qq";
        QTest::newRow("late negative") << "late q -5"
                                       << "not a delay in ms";
        // Codes accept hex, but the delay is decimal only.
        QTest::newRow("late hex delay") << "late q 0x10"
                                        << "not a delay in ms";
        // One hour is 3600000 ms, so this is one millisecond past the largest delay accepted.
        QTest::newRow("late over an hour") << "late q 3600001"
                                           << "not a delay in ms";
        QTest::newRow("report of nothing") << "report"
                                           << "usage: report";
        QTest::newRow("serial of nothing") << "serial"
                                           << "usage: serial N";
        QTest::newRow("serial over a byte") << "serial 256"
                                            << "a serial number is 0 to 255, not 256";
        QTest::newRow("serial negative") << "serial -1"
                                         << "a serial number is 0 to 255, not -1";
        // Serial numbers are decimal only; the message repeats the word exactly as it was typed.
        QTest::newRow("serial in hex") << "serial 0x0C"
                                       << "a serial number is 0 to 255, not 0x0C";
        QTest::newRow("help with an argument") << "help me"
                                               << "usage: help";
    }
    void refused_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        const auto parsed = sim::parse_console_command(line.toStdString());
        QVERIFY(!parsed.command);
        QVERIFY2(QString::fromStdString(parsed.error).startsWith(reason), parsed.error.c_str());
    }

    // A blank line yields neither a command nor an error, so the console can ignore it without
    // printing anything.
    void blank_lines_are_nothing()
    {
        for (const char* line : {"", "   ", "\t\r"}) {
            const auto parsed = sim::parse_console_command(line);
            QVERIFY(!parsed.command);
            QVERIFY(parsed.error.empty());
        }
    }

    // Empty text is a valid empty list for parse_byte_list itself; it is the send command that
    // refuses a missing argument.
    void byte_lists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("mixed") << "V,0,0x7F,255,a" << true
                               << QByteArray("V\x00\x7F\xFF"
                                             "a",
                                             5);
        // A single digit is read as a number, so "7" gives 7 rather than the code of the character
        // '7'.
        QTest::newRow("single digit is a number") << "7" << true << QByteArray("\x07", 1);
        QTest::newRow("trailing comma") << "1," << false << QByteArray();
        QTest::newRow("leading blank") << " 1" << false << QByteArray();
        QTest::newRow("negative") << "-1" << false << QByteArray();
        // Two letters are neither one character nor a number.
        QTest::newRow("word") << "ab" << false << QByteArray();
    }
    void byte_lists()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto parsed = sim::parse_byte_list(text.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(parsed->data()), int(parsed->size())), bytes);
    }

    // The time column shows milliseconds with three decimals, right-aligned in ten characters:
    // 1234567 us gives "  1234.567" and 5 us gives "     0.005". A printable character is shown
    // quoted after the hex; 0x20 and 0x00 are not.
    void wire_lines_data()
    {
        QTest::addColumn<long long>("at_us");
        QTest::addColumn<bool>("from_host");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("request") << 1234567LL << true << 0xA9 << "identification request"
                                 << "  1234.567 host>sim 0xA9 identification request";
        QTest::newRow("printable answer") << 1234601LL << false << 0x55 << "KIRN chip present"
                                          << "  1234.601 sim>host 0x55 'U' KIRN chip present";
        QTest::newRow("zero, early") << 5LL << false << 0x00 << "injected"
                                     << "     0.005 sim>host 0x00 injected";
        QTest::newRow("space is not shown") << 42000000LL << true << 0x20 << "STK500"
                                            << " 42000.000 host>sim 0x20 STK500";
        QTest::newRow("tilde is shown") << 1000LL << true << 0x7E << "unknown command"
                                        << "     1.000 host>sim 0x7E '~' unknown command";
    }
    void wire_lines()
    {
        QFETCH(long long, at_us);
        QFETCH(bool, from_host);
        QFETCH(int, value);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The time point counts microseconds from the clock's epoch. Every row uses the same byte
        // kind, because the expected text carries only the meaning's name.
        const sim::WireEvent event{std::chrono::steady_clock::time_point(std::chrono::microseconds(at_us)),
                                   from_host ? sim::WireDirection::host_to_sim : sim::WireDirection::sim_to_host,
                                   std::uint8_t(value),
                                   {sim::ByteKind::unknown_command, name.toStdString()}};
        QCOMPARE(QString::fromStdString(sim::format_wire_event(event)), expected);
    }

    // Lines written before start() are held back: drain succeeds and the pipe stays empty. The
    // start() line is then sent first, followed by the held lines in order.
    void the_first_line_goes_ahead_of_earlier_lines()
    {
        Pipe pipe;
        QVERIFY(pipe.ok);
        sim::LineWriter out(pipe.fds[1]);
        out.write_line("  1.000 host>sim 0xA9 identification request");
        out.write_line("  1.001 sim>host 0x55 'U' KIRN chip present");
        QVERIFY(out.drain(std::chrono::milliseconds(50))); // nothing goes out before start()
        QCOMPARE(read_available(pipe.fds[0]), QByteArray());
        out.start("/dev/pts/7 /tmp/ttyX");
        out.write_line("  2.000 ok chip olva");
        QVERIFY(out.drain(std::chrono::milliseconds(2000)));
        QCOMPARE(read_available(pipe.fds[0]), QByteArray("/dev/pts/7 /tmp/ttyX\n"
                                                         "  1.000 host>sim 0xA9 identification request\n"
                                                         "  1.001 sim>host 0x55 'U' KIRN chip present\n"
                                                         "  2.000 ok chip olva\n"));
    }

    // write_line must never block on a full pipe. 4000 lines of 104 characters plus a newline make
    // 420000 bytes, well beyond what a pipe buffers while nothing reads it.
    void a_reader_that_stops_reading_holds_up_nobody()
    {
        Pipe pipe;
        QVERIFY(pipe.ok);
        sim::LineWriter out(pipe.fds[1], 1000);
        out.start("first");
        // Several times what a pipe holds, and nobody reading.
        const QString filler(99, 'x');
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 4000; ++i)
            out.write_line(QString("%1 %2").arg(i, 4).arg(filler).toStdString());
        QVERIFY2(timer.elapsed() < 500, "write_line never waits for the reader");
        // Output is still queued because nobody has read it, so a short drain must fail.
        QVERIFY(!out.drain(std::chrono::milliseconds(50)));

        QByteArray text;
        // Reading and draining alternate, which lets the writer empty its queue into the pipe as
        // space frees up.
        QVERIFY(QTest::qWaitFor(
            [&] {
                text += read_available(pipe.fds[0]);
                return out.drain(std::chrono::milliseconds(5));
            },
            5000));
        text += read_available(pipe.fds[0]);
        QVERIFY2(text.startsWith("first\n   0 x"), text.left(40).constData());
        QVERIFY(text.contains(" lines dropped: standard output was not being read\n"));
        // Whole lines only, in their order.
        int previous = -1;
        for (const QByteArray& line : text.split('\n')) {
            // Only the numbered filler lines are checked; the first line and lines beginning "..."
            // are skipped.
            if (line.isEmpty() || line == "first" || line.startsWith("..."))
                continue;
            QCOMPARE(line.size(), 104);
            // A truncated or spliced line would fail the length check. Numbers must rise but may
            // skip, since dropped lines leave gaps: "   0 xxx" gives 0.
            const int number = line.left(4).trimmed().toInt();
            QVERIFY(number > previous);
            previous = number;
        }
    }

    // --quiet and --version take no value, wherever they appear; --events needs a non-empty file
    // name, and a report with a trailing comma is refused.
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("events");
        QTest::addColumn<bool>("version");
        QTest::newRow("none") << QStringList{} << true << false << ""
                              << "" << false;
        QTest::newRow("quiet") << QStringList{"--quiet", "--link", "/tmp/ttyX"} << true << true << "/tmp/ttyX"
                               << "" << false;
        QTest::newRow("quiet takes no value")
            << QStringList{"--link", "/tmp/ttyX", "--quiet"} << true << true << "/tmp/ttyX"
            << "" << false;
        QTest::newRow("report with a trailing comma") << QStringList{"--report", "2,3,"} << false << false << ""
                                                      << "" << false;
        QTest::newRow("events with quiet") << QStringList{"--events", "/tmp/e.json", "--quiet"} << true << true << ""
                                           << "/tmp/e.json" << false;
        QTest::newRow("events without a file") << QStringList{"--events"} << false << false << ""
                                               << "" << false;
        QTest::newRow("events, empty name") << QStringList{"--events", ""} << false << false << ""
                                            << "" << false;
        QTest::newRow("version takes no value") << QStringList{"--version"} << true << false << ""
                                                << "" << true;
        QTest::newRow("version after a value") << QStringList{"--chip", "olva", "--version"} << true << false << ""
                                               << "" << true;
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, valid);
        QFETCH(bool, quiet);
        QFETCH(QString, link);
        QFETCH(QString, events);
        QFETCH(bool, version);
        std::vector<std::string> words;
        for (const auto& a : args)
            words.push_back(a.toStdString());
        std::string error;
        const auto parsed = sim::parse_sim_options(words, error);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.empty());
            return;
        }
        QCOMPARE(parsed->quiet, quiet);
        QCOMPARE(QString::fromStdString(parsed->link), link);
        QCOMPARE(QString::fromStdString(parsed->events), events);
        QCOMPARE(parsed->version, version);
    }

    // --serial sets the report's seventh byte, before or after --report.
    void serial_option_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("report"); // empty: refused
        QTest::addColumn<QString>("error");
        // The char(255) in a later row is needed because 255 does not narrow into a char inside a
        // braced list.
        const auto bytes = [](std::initializer_list<char> list) { return QByteArray(list.begin(), int(list.size())); };
        QTest::newRow("default") << QStringList{} << bytes({2, 3, 2, 3, 2, 3, 5}) << "";
        QTest::newRow("alone") << QStringList{"--serial", "12"} << bytes({2, 3, 2, 3, 2, 3, 12}) << "";
        QTest::newRow("leading zeros, decimal")
            << QStringList{"--serial", "010"} << bytes({2, 3, 2, 3, 2, 3, 10}) << "";
        QTest::newRow("255") << QStringList{"--serial", "255"} << bytes({2, 3, 2, 3, 2, 3, char(255)}) << "";
        QTest::newRow("0, none") << QStringList{"--serial", "0"} << bytes({2, 3, 2, 3, 2, 3, 0}) << "";
        QTest::newRow("before --report") << QStringList{"--serial", "7", "--report", "1,1,1,1,1,1,1"}
                                         << bytes({1, 1, 1, 1, 1, 1, 7}) << "";
        QTest::newRow("after --report") << QStringList{"--report", "1,1,1,1,1,1,1", "--serial", "7"}
                                        << bytes({1, 1, 1, 1, 1, 1, 7}) << "";
        QTest::newRow("a longer report keeps its tail")
            << QStringList{"--report", "1,1,1,1,1,1,1,9", "--serial", "7"} << bytes({1, 1, 1, 1, 1, 1, 7, 9}) << "";
        QTest::newRow("256") << QStringList{"--serial", "256"} << QByteArray()
                             << "--serial takes a serial number from 0 to 255, not 256";
        QTest::newRow("negative") << QStringList{"--serial", "-3"} << QByteArray()
                                  << "--serial takes a serial number from 0 to 255, not -3";
        QTest::newRow("hex") << QStringList{"--serial", "0x0C"} << QByteArray()
                             << "--serial takes a serial number from 0 to 255, not 0x0C";
        QTest::newRow("no value") << QStringList{"--serial"} << QByteArray() << "--serial needs a value";
        // A report shorter than seven bytes has no seventh byte to replace, so the option is
        // refused with a message that names the report's length.
        QTest::newRow("a short report has no serial number")
            << QStringList{"--report", "2,3", "--serial", "7"} << QByteArray()
            << "--serial is the version report's seventh byte, and --report gives 2";
    }
    void serial_option()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, report);
        QFETCH(QString, error);
        std::vector<std::string> words;
        for (const auto& a : args)
            words.push_back(a.toStdString());
        std::string why;
        const auto parsed = sim::parse_sim_options(words, why);
        QCOMPARE(QString::fromStdString(why), error);
        // An empty expected report marks a row that must be refused.
        QCOMPARE(parsed.has_value(), !report.isEmpty());
        if (parsed)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(parsed->report.data()), int(parsed->report.size())),
                     report);
    }

    // Each event line is one JSON object; its fields are compared as parsed,
    // so the test holds whatever the order or spacing.
    void event_lines_data()
    {
        using sim::ByteKind;
        using sim::ChipKind;
        // 1234567000001 us is 1234567.000001 s, which is the stamp event_lines expects to find at
        // the start of every line.
        const auto at = std::chrono::steady_clock::time_point(std::chrono::microseconds(1234567000001LL));
        const auto wire = [&](sim::WireDirection direction, std::uint8_t value, sim::ByteMeaning meaning) {
            return sim::wire_event_line({at, direction, value, std::move(meaning)});
        };
        // command_event_line returns something that may be empty, as
        // help_changes_nothing_to_report shows; the rows that use it here dereference it because
        // these kinds always produce a line.
        const auto command = [&](sim::ConsoleCommand c) { return sim::command_event_line(at, c, "/dev/pts/9"); };
        auto late = make(Kind::late);
        late.code = 0xA9;
        late.delay = 500ms;
        auto silent = make(Kind::silent);
        silent.on = true;

        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("request") << QString::fromStdString(wire(sim::WireDirection::host_to_sim, 0xA9,
                                                                {ByteKind::identify_request, "identification request"}))
                                 << R"({"kind":"identify_request","dir":"host_to_sim","byte":169})";
        QTest::newRow("answer with its chip")
            << QString::fromStdString(wire(sim::WireDirection::sim_to_host, 'U',
                                           {ByteKind::chip_present, "KIRN chip present", ChipKind::kirn}))
            << R"({"kind":"chip_present","dir":"sim_to_host","byte":85,"chip":"kirn"})";
        QTest::newRow("numbered key") << QString::fromStdString(wire(sim::WireDirection::host_to_sim, 7,
                                                                     {ByteKind::key, "KIRN key 3", ChipKind::kirn, 3}))
                                      << R"({"kind":"key","dir":"host_to_sim","byte":7,"chip":"kirn","index":3})";
        QTest::newRow("switch 0 is numbered too")
            << QString::fromStdString(
                   wire(sim::WireDirection::host_to_sim, 1, {ByteKind::switch_setting, "switch 0", ChipKind::olva, 0}))
            << R"({"kind":"switch_setting","dir":"host_to_sim","byte":1,"chip":"olva","index":0})";
        // The quote inside the link must be escaped for the line to parse as JSON.
        QTest::newRow("serving, a link with a quote")
            << QString::fromStdString(sim::serving_event_line(at, "/dev/pts/9", {"/tmp/tty\"A"}))
            << "{\"kind\":\"serving\",\"port\":\"/dev/pts/9\",\"link\":\"/tmp/tty\\\"A\"}";
        QTest::newRow("chip set") << QString::fromStdString(*command(chip(sim::ChipKind::olva)))
                                  << R"({"kind":"chip_set","chip":"olva"})";
        QTest::newRow("silent") << QString::fromStdString(*command(silent)) << R"({"kind":"silent","on":true})";
        QTest::newRow("late") << QString::fromStdString(*command(late)) << R"({"kind":"late_set","byte":169,"ms":500})";
        QTest::newRow("plugged names the new terminal")
            << QString::fromStdString(*command(make(Kind::plug))) << R"({"kind":"plugged","port":"/dev/pts/9"})";
        QTest::newRow("serial set") << QString::fromStdString(*command(serial(12)))
                                    << R"({"kind":"serial_set","serial":12})";
        QTest::newRow("sent counts the bytes")
            << QString::fromStdString(*command(with_bytes(Kind::send, {0x56, 0x00}))) << R"({"kind":"sent","count":2})";
    }
    void event_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        // An event must fit on one line.
        QVERIFY2(!line.contains('\n'), qPrintable(line));
        QJsonParseError error{};
        QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        // The stamp: seconds of the monotonic clock, to the microsecond.
        QVERIFY2(line.startsWith(R"({"t":1234567.000001,)"), qPrintable(line));
        // After the stamp is removed, the remaining fields must match exactly; a missing or extra
        // field fails the comparison.
        object.remove("t");
        QCOMPARE(object, QJsonDocument::fromJson(expected.toUtf8()).object());
    }

    void help_changes_nothing_to_report()
    {
        // help changes no state, so no event line is produced for it.
        QVERIFY(!sim::command_event_line(std::chrono::steady_clock::now(), make(Kind::help), "/dev/pts/1"));
    }
};

// Runs without a GUI application object, since only pipes, timers and parsing are involved.
QTEST_GUILESS_MAIN(TestConsoleCommand)
#include "test_console_command.moc"
