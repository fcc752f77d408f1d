// SPDX-License-Identifier: GPL-3.0-or-later
#include "host_port.h"
#include "sim_process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Uses lstat, with the path in the local 8-bit encoding, so the link itself is checked rather than
// its target.
bool exists_as_link(const QString& path)
{
    struct stat st {};
    return lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The chip answer the program gives right now, or nothing.
QByteArray identify(const std::string& port)
{
    HostPort host(port);
    // "(no port)" is told apart from an empty answer, which a device with no chip gives.
    if (!host.is_open() || !host.write("\xA9"))
        return "(no port)";
    return host.read_quiet();
}

// The events file as far as it is written, one object a line.
QList<QJsonObject> events_in(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> events;
    // A file that does not exist yet gives an empty list, so a caller can poll before the program
    // has written it.
    if (!file.open(QIODevice::ReadOnly))
        return events;
    // Empty lines, such as the one after the last newline, are skipped.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            events << QJsonDocument::fromJson(line).object();
    return events;
}

} // namespace

// vostrel-sim as a process, driven through its standard input.
class TestSimProgram : public QObject {
    Q_OBJECT

private slots:
    // The first output line is "terminal link": a /dev/pts terminal and the link that points at
    // it.
    void the_first_line_names_the_terminal_then_the_link()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyVostrelSim0");
        SimProcess sim({"--link", link});
        QVERIFY(sim.started());
        const QStringList words = sim.first_line().split(' ');
        QCOMPARE(words.size(), 2);
        QVERIFY(words[0].startsWith("/dev/pts/"));
        QCOMPARE(words[1], link);
        QCOMPARE(QFile::symLinkTarget(link), words[0]);
    }

    void commands_change_the_device_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        // With an OLVA chip, 0xA9 is answered '1'.
        QTest::newRow("chip in") << "chip olva"
                                 << "chip olva" << QByteArray("\xA9") << QByteArray("1");
        // With no chip, the identification request gets no answer.
        QTest::newRow("chip out") << "chip none"
                                  << "chip none" << QByteArray("\xA9") << QByteArray();
        QTest::newRow("silent") << "silent on"
                                << "silent on" << QByteArray("\xA9") << QByteArray();
        // "send" puts the bytes on the line without any request, and the confirmation gives them
        // in hex.
        QTest::newRow("send") << "send V,0x00"
                              << "sent 0x56,0x00" << QByteArray() << QByteArray("V\x00", 2);
        QTest::newRow("report") << "report 1,2,3,4,5,6,7"
                                << "report 0x01,0x02,0x03,0x04,0x05,0x06,0x07" << QByteArray("q")
                                << QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7);
        // Only the seventh byte of the default report 2,3,2,3,2,3,5 changes: 12 becomes 0x0C.
        QTest::newRow("serial") << "serial 12"
                                << "serial 12" << QByteArray("q") << QByteArray("\x02\x03\x02\x03\x02\x03\x0C", 7);
    }
    void commands_change_the_device()
    {
        QFETCH(QString, command);
        QFETCH(QString, confirmation);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);

        SimProcess sim({"--chip", "kirn"});
        QVERIFY(sim.started());
        HostPort host(sim.terminal());
        // The KIRN answer is confirmed first, so any change afterward comes from the command.
        QVERIFY(host.write("\xA9"));
        QCOMPARE(host.read(1), QByteArray("U"));

        // On failure, all output lines and errors are shown.
        QVERIFY2(sim.command(command, confirmation), qPrintable(sim.lines().join('\n') + sim.errors()));
        if (!request.isEmpty())
            QVERIFY(host.write(request));
        // One byte more than expected is asked for, with a short timeout, so an extra byte shows
        // up; for an empty answer, one byte is read and none must come.
        QCOMPARE(host.read(answer.size() + 1, 300ms), answer);
        QCOMPARE(sim.errors(), QString());
    }

    void every_byte_is_printed_with_its_time_and_name()
    {
        SimProcess sim({"--chip", "kirn"});
        QVERIFY(sim.started());
        HostPort host(sim.terminal());
        QVERIFY(host.write("\xA9"));
        QCOMPARE(host.read(1), QByteArray("U"));
        // Waits for the answer's line, so both byte lines are present.
        QVERIFY(sim.wait_for_line_containing("sim>host"));
        const QStringList lines = sim.lines();
        // The time is in seconds with three decimals and may be padded with leading spaces.
        const QRegularExpression request(R"(^ *\d+\.\d{3} host>sim 0xA9 identification request$)");
        const QRegularExpression answer(R"(^ *\d+\.\d{3} sim>host 0x55 'U' KIRN chip present$)");
        // The first line with the terminal, then one line for each byte.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(request.match(lines[1]).hasMatch(), qPrintable(lines[1]));
        QVERIFY2(answer.match(lines[2]).hasMatch(), qPrintable(lines[2]));
        // The first field is the time: the request is not later than its answer.
        QVERIFY(lines[1].section(' ', 0, 0, QString::SectionSkipEmpty).toDouble() <=
                lines[2].section(' ', 0, 0, QString::SectionSkipEmpty).toDouble());
    }

    void quiet_prints_the_first_line_and_confirmations_only()
    {
        SimProcess sim({"--quiet"});
        QVERIFY(sim.started());
        QCOMPARE(identify(sim.terminal()), QByteArray("U"));
        QVERIFY(sim.command("chip olva", "chip olva"));
        QCOMPARE(identify(sim.terminal()), QByteArray("1"));
        QVERIFY(sim.command("chip kirn", "chip kirn"));
        // The first line and two confirmations. No byte line appears, since those contain '>'.
        QCOMPARE(sim.lines().size(), 3);
        QCOMPARE(sim.count_containing(">"), 0);
    }

    void the_events_file_names_bytes_and_changes_by_kind()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("events.json");
        SimProcess sim({"--quiet", "--events", path});
        QVERIFY(sim.started());
        QCOMPARE(identify(sim.terminal()), QByteArray("U"));
        QVERIFY(sim.command("chip olva", "chip olva"));
        QCOMPARE(identify(sim.terminal()), QByteArray("1"));
        // Six events: serving, the two identification bytes, the chip change, then the two bytes
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(events_in(path).size(), 6, 5000);

        const QList<QJsonObject> events = events_in(path);
        QStringList seen;
        for (const QJsonObject& e : events)
            seen << (e["kind"].toString() + ' ' + e["dir"].toString() + ' ' + e["chip"].toString()).trimmed();
        QCOMPARE(seen,
                 QStringList({"serving", "identify_request host_to_sim", "chip_present sim_to_host kirn",
                              "chip_set  olva", "identify_request host_to_sim", "chip_present sim_to_host olva"}));
        // The serving event names the terminal that the first line printed.
        QCOMPARE(events[0]["port"].toString().toStdString(), sim.terminal());
        QCOMPARE(events[1]["byte"].toInt(), 0xA9);
        QCOMPARE(events[2]["byte"].toInt(), int('U'));
        // Times never go backward in the file.
        for (int i = 1; i < events.size(); ++i)
            QVERIFY(events[i]["t"].toDouble() >= events[i - 1]["t"].toDouble());
        // The human output is as it was: --quiet leaves the confirmations.
        QCOMPARE(sim.count_containing(">"), 0);
    }

    void an_events_file_that_cannot_be_written_stops_it()
    {
        QProcess sim;
        sim.start(QStringLiteral(VOSTREL_SIM_PROGRAM), {"--events", "/nonexistent-folder/events.json"});
        QVERIFY(sim.waitForFinished(5000));
        // Exit code 1, and nothing on standard output, so not even the first line is printed
        // before the file is opened.
        QCOMPARE(sim.exitCode(), 1);
        QVERIFY(QString::fromUtf8(sim.readAllStandardError()).contains("/nonexistent-folder/events.json"));
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
    }

    void unplug_and_plug_from_the_console()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyVostrelSim0");
        SimProcess sim({"--link", link, "--chip", "olva"});
        QVERIFY(sim.started());
        HostPort host(link.toStdString());
        QVERIFY(host.is_open());

        // The confirmation repeats the first line, terminal and link, followed by "gone".
        QVERIFY(sim.command("unplug", "unplugged: " + sim.first_line() + " gone"));
        QByteArray left_over;
        QVERIFY(host.hung_up(left_over));
        QVERIFY(!exists_as_link(link));
        // A second unplug is confirmed, not refused.
        QVERIFY(sim.command("unplug", "unplugged already"));
        // While unplugged, send is refused on standard error.
        sim.send_line("send 1");
        QVERIFY(sim.wait_for_error("unplugged: nothing sent"));

        // Only the start is matched, since the new terminal is not yet known.
        QVERIFY(sim.command("plug", "plugged in: "));
        const QString plugged = sim.lines().filter(" ok plugged in: ").last();
        // The confirmation ends "terminal link": the second-to-last word and the last word.
        const QString terminal = plugged.section(' ', -2, -2);
        QCOMPARE(plugged.section(' ', -1), link);
        QCOMPARE(QFile::symLinkTarget(link), terminal);
        QCOMPARE(identify(link.toStdString()), QByteArray("1"));
        // A second plug names the same terminal and link.
        QVERIFY(sim.command("plug", "plugged in already: " + terminal + ' ' + link));
    }

    void a_refused_command_changes_nothing_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown") << "frobnicate"
                                 << "unknown command frobnicate";
        QTest::newRow("bad chip") << "chip purple"
                                  << "no chip kind purple";
        QTest::newRow("unplug with a word") << "unplug now"
                                            << "usage: unplug";
        QTest::newRow("silent maybe") << "silent maybe"
                                      << "silent takes on or off";
        QTest::newRow("late without delay") << "late 0xA9"
                                            << "usage: late CODE MS";
        QTest::newRow("serial over a byte") << "serial 300"
                                            << "a serial number is 0 to 255, not 300";
    }
    void a_refused_command_changes_nothing()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyVostrelSim0");
        SimProcess sim({"--link", link});
        QVERIFY(sim.started());

        sim.send_line(line);
        // Every refusal is prefixed with the program name.
        QVERIFY2(sim.wait_for_error("vostrel-sim: " + error), qPrintable(sim.errors()));
        // A command after it is taken: the refused one was read and dropped.
        QVERIFY(sim.command("report 2,3,2,3,2,3,5", "report "));
        // Only the later command was confirmed, so the refused one printed no " ok " line.
        QCOMPARE(sim.count_containing(" ok "), 1);
        QVERIFY(QFile::exists(link));
        // The link is still there and the chip is still KIRN.
        QCOMPARE(identify(link.toStdString()), QByteArray("U"));
    }

    // Several programmers on one line are told apart by their serial numbers.
    void the_serial_number_goes_into_the_version_report_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("report");
        // The default report ends with serial number 5.
        QTest::newRow("default") << QStringList{} << QByteArray("\x02\x03\x02\x03\x02\x03\x05", 7);
        QTest::newRow("--serial") << QStringList{"--serial", "17"} << QByteArray("\x02\x03\x02\x03\x02\x03\x11", 7);
        // 200 becomes 0xC8 in place of the given report's 7: the serial wins even though --report
        // comes after it.
        QTest::newRow("--serial with --report") << QStringList{"--serial", "200", "--report", "1,2,3,4,5,6,7"}
                                                << QByteArray("\x01\x02\x03\x04\x05\x06\xC8", 7);
    }
    void the_serial_number_goes_into_the_version_report()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, report);
        SimProcess sim(args + QStringList{"--quiet"});
        QVERIFY(sim.started());
        HostPort host(sim.terminal());
        QVERIFY(host.write("q"));
        // Eight bytes are asked for, so an extra byte after the seven would show.
        QCOMPARE(host.read(8, 300ms), report);
    }

    void a_serial_number_out_of_range_is_refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // 256 is one past the largest serial number.
        QTest::newRow("256") << QStringList{"--serial", "256"}
                             << "vostrel-sim: --serial takes a serial number from 0 to 255, not 256\n";
        QTest::newRow("not a number") << QStringList{"--serial", "five"}
                                      << "vostrel-sim: --serial takes a serial number from 0 to 255, not five\n";
        // 9 is in range, but a three-byte report has no seventh byte to hold it.
        QTest::newRow("a short report")
            << QStringList{"--report", "2,3,2", "--serial", "9"}
            << "vostrel-sim: --serial is the version report's seventh byte, and --report gives 3\n";
    }
    void a_serial_number_out_of_range_is_refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QProcess sim;
        sim.start(QStringLiteral(VOSTREL_SIM_PROGRAM), args);
        QVERIFY(sim.waitForFinished(3000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        // Exit code 2 for bad arguments, unlike 1 for an events file that cannot be written.
        QCOMPARE(sim.exitCode(), 2);
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
        // The reason first, then the usage.
        const QString errors = QString::fromUtf8(sim.readAllStandardError());
        // The reason comes first, then the usage text.
        QVERIFY2(errors.startsWith(error + "Usage: vostrel-sim"), qPrintable(errors));
    }

    void a_short_report_has_no_serial_number_to_change()
    {
        SimProcess sim({"--quiet"});
        QVERIFY(sim.started());
        QVERIFY(sim.command("report 2,3,2", "report 0x02,0x03,0x02"));
        sim.send_line("serial 9");
        QVERIFY2(
            sim.wait_for_error("vostrel-sim: the version report is shorter than seven bytes: no serial number in it\n"),
            qPrintable(sim.errors()));
        HostPort host(sim.terminal());
        QVERIFY(host.write("q"));
        // The report stays three bytes long, so the serial command changed nothing.
        QCOMPARE(host.read(8, 300ms), QByteArray("\x02\x03\x02", 3));
    }

    void a_late_command_from_the_console()
    {
        SimProcess sim({"--quiet"});
        QVERIFY(sim.started());
        QVERIFY(sim.command("late 0xA9 400", "late 0xA9 by 400 ms"));
        HostPort host(sim.terminal());
        QVERIFY(host.write("\xA9"));
        // Nothing yet after 250 ms, and the answer by 2 s: the reply is held 400 ms from the
        // write.
        QCOMPARE(host.read(1, 250ms), QByteArray());
        QCOMPARE(host.read(1, 2000ms), QByteArray("U"));
        // A delay of 0 removes the entry, and the next answer comes within 250 ms.
        QVERIFY(sim.command("late 0xA9 0", "late 0xA9 removed"));
        QVERIFY(host.write("\xA9"));
        QCOMPARE(host.read(1, 250ms), QByteArray("U"));
    }

    void end_of_input_keeps_serving_until_a_signal()
    {
        SimProcess sim({});
        QVERIFY(sim.started());
        // Closing standard input must not end the program.
        sim.process().closeWriteChannel();
        QVERIFY(!sim.process().waitForFinished(300));
        // It still answers on its terminal after input has ended.
        QCOMPARE(identify(sim.terminal()), QByteArray("U"));
        sim.process().terminate();
        QVERIFY(sim.process().waitForFinished(3000));
        // A normal exit with code 0 shows that SIGTERM is caught and handled, not left to kill the
        // process.
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
    }

    void quit_ends_the_program()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyVostrelSim0");
        SimProcess sim({"--link", link});
        QVERIFY(sim.started());
        // The last line need not end with a newline.
        sim.process().write("help\nquit");
        sim.process().closeWriteChannel();
        QVERIFY(sim.process().waitForFinished(3000));
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(sim.lines().contains("  quit                  stop serving"));
        QVERIFY(sim.lines().last().endsWith(" ok quit"));
        // Quitting removes the link.
        QVERIFY(!exists_as_link(link));
    }

    void help_lists_the_options_and_the_commands()
    {
        QProcess sim;
        sim.start(QStringLiteral(VOSTREL_SIM_PROGRAM), {"--help"});
        QVERIFY(sim.waitForFinished(3000));
        QCOMPARE(sim.exitCode(), 0);
        const QString help = QString::fromUtf8(sim.readAllStandardOutput());
        // Each option and console command must appear in the help text.
        for (const char* word :
             {"--quiet", "--events", "--link", "--chip", "--serial N", "--version", "chip olva|kirn|none", "unplug",
              "plug", "silent on|off", "send 0x56,0x00", "late CODE MS", "report 2,3,2,3,2,3,5", "serial N", "quit"})
            QVERIFY2(help.contains(word), word);
    }

    void version_prints_the_project_version()
    {
        QProcess sim;
        sim.start(QStringLiteral(VOSTREL_SIM_PROGRAM), {"--version"});
        QVERIFY(sim.waitForFinished(3000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        // The version line goes to standard output, ending in a newline, and nothing is written to
        // standard error.
        QCOMPARE(sim.readAllStandardOutput(), QByteArray("vostrel-sim " VOSTREL_VERSION "\n"));
        QCOMPARE(sim.readAllStandardError(), QByteArray());
    }
};

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSimProgram)
#include "test_sim_program.moc"
