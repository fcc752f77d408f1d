// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

#include "fast_timing.h"
#include "firmware_files.h"
#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "monitor_harness.h"
#include "protocol/await_reply.h"
#include "protocol/codes.h"
#include "protocol/firmware_update.h"
#include "protocol/operator_texts.h"
#include "recording_output.h"
#include "service/firmware_update_command.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

// Tests the firmware update command and its parts: the avrdude argument list, the success and
// failure texts, tool_run_succeeded, run_external_tool on real shell commands, and update_firmware
// end to end. The tests expect update_firmware to take the port from the monitor, send the
// firmware_update request, run avrdude through a ToolRunner, write log lines and progress to an
// output, and give the port back. They watch it through RecordingOutput, a CountingRunner around
// the runner, and a sim::VirtualProgrammer's received bytes and flash. Cases that need
// /usr/bin/avrdude skip when it is absent; others swap in a stub script, a missing program or a
// different PATH.
Q_DECLARE_METATYPE(ToolResult)

namespace {
using Bytes = std::vector<std::uint8_t>;

const QString kirn_label = QStringLiteral("VX-220 (KIRN)");
const QString real_avrdude = QStringLiteral("/usr/bin/avrdude");

class PathOverride {
public:
    // PATH holds the given value for this object's lifetime and gets the previous value back on
    // destruction; a PATH that was unset comes back set but empty.
    explicit PathOverride(const QByteArray& path) : previous_(qgetenv("PATH")) { qputenv("PATH", path); }
    ~PathOverride() { qputenv("PATH", previous_); }

private:
    QByteArray previous_;
};

// Counts the runs and hands each to `run_as` under the name it gives.
struct CountingRunner {
    // The lambda captures this, so the CountingRunner must outlive every use of the returned
    // ToolRunner. Each run records program, arguments and result before handing the result on.
    ToolRunner runner()
    {
        return [this](const QString& program, const QStringList& arguments, int bound_ms, const StopSignal* stop) {
            ++calls;
            this->program = program;
            this->arguments = arguments;
            last = run_as(program, arguments, bound_ms, stop);
            return last;
        };
    }
    // Runs the real tool unless a test replaces it, for example to fake a result or redirect the
    // run to another program.
    ToolRunner run_as = run_external_tool;
    int calls = 0;
    QString program;
    QStringList arguments;
    ToolResult last;
};

// Fields not set here, timed_out among them, keep ToolResult's defaults.
ToolResult tool_result(bool started, bool normal_exit, int exit_code, const QByteArray& standard_error)
{
    ToolResult r;
    r.started = started;
    r.normal_exit = normal_exit;
    r.exit_code = exit_code;
    r.standard_error = standard_error;
    return r;
}

// Runs nothing and reports a clean run: started, normal exit with status 0, and the initialization
// marker on standard error.
ToolResult successful_run(const QString&, const QStringList&, int, const StopSignal*)
{
    return tool_result(true, true, 0, "avrdude: AVR device initialized and ready to accept instructions\n");
}

// The first size bytes of the simulated flash, or all of it when it is shorter; size 100 with 64
// bytes of flash gives 64.
Bytes flash_prefix(const sim::VirtualProgrammer& programmer, int size)
{
    const Bytes flash = programmer.flash();
    return Bytes(flash.begin(), flash.begin() + std::min<std::size_t>(flash.size(), std::size_t(size)));
}

// What reached the programmer from the update on: the monitor's requests that
// came before it, then the update request itself.
bool update_request_follows_identifications(const Bytes& wire)
{
    // True when firmware_update appears and every byte before its first occurrence is identify.
    // {identify, identify, firmware_update} passes; {version_request, firmware_update} fails, and
    // so does a wire with no update byte.
    const auto request = std::find(wire.begin(), wire.end(), codes::firmware_update);
    return request != wire.end() &&
           std::all_of(wire.begin(), request, [](std::uint8_t b) { return b == codes::identify; });
}

// Leaves the stale signals of before the update behind, so that the label
// shows only what the monitor finds from now on.
} // namespace

class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    // The rows cover a plain device path, a path full of shell syntax, and a path with spaces.
    void avrdude_gets_the_port_as_one_argument_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("device") << "/dev/ttyUSB0";
        QTest::newRow("shell metacharacters") << "/tmp/x;touch pwned $(id) `id` | & > 'q' \"w\"";
        QTest::newRow("spaces") << "/dev/serial/by-id/usb-My Board 1";
    }
    void avrdude_gets_the_port_as_one_argument()
    {
        QFETCH(QString, port);
        // The port must appear unchanged as exactly one element of the list, whatever characters
        // it holds.
        QCOMPARE(avrdude_arguments(port), (QStringList{"-C", "avrdude.conf", "-c", "arduino", "-P", port, "-B",
                                                       "115200", "-p", "m128", "-U", "flash:w:firmware.hex:a", "-q"}));
    }

    void the_failure_text_ends_in_a_latin_a()
    {
        const QString text = update_failure_text();
        // The last character must be the Latin letter a, code 0x61, appended after a Cyrillic
        // prefix; the next check compares its code point directly.
        QCOMPARE(text, QStringLiteral("Ошибка обновления программатор") + QLatin1Char('a'));
        QCOMPARE(text.back().unicode(), ushort('a'));
        QCOMPARE(update_success_text(), QStringLiteral("Обновление программатора прошло успешно"));
    }

    // Success needs all four: the tool started, exited normally, exited with status 0, and printed
    // the marker. Each failing row breaks at least one of these, and the killed row also sets
    // timed_out.
    void success_needs_the_marker_and_a_clean_exit_data()
    {
        QTest::addColumn<ToolResult>("result");
        QTest::addColumn<bool>("succeeded");
        const QByteArray marker = "avrdude: AVR device initialized and ready to accept instructions\n";
        ToolResult killed = tool_result(true, false, 0, marker);
        killed.timed_out = true;
        QTest::newRow("clean run") << tool_result(true, true, 0, marker) << true;
        QTest::newRow("verification failed") << tool_result(true, true, 1, marker + "verification error\n") << false;
        QTest::newRow("device never reached") << tool_result(true, true, 1, "ser_open(): can't open device\n") << false;
        QTest::newRow("status 0 without marker") << tool_result(true, true, 0, "done\n") << false;
        QTest::newRow("crashed") << tool_result(true, false, 0, marker) << false;
        QTest::newRow("killed at its bound") << killed << false;
        QTest::newRow("never started") << tool_result(false, false, 0, marker) << false;
    }
    void success_needs_the_marker_and_a_clean_exit()
    {
        QFETCH(ToolResult, result);
        QFETCH(bool, succeeded);
        QCOMPARE(tool_run_succeeded(result), succeeded);
    }

    void tool_runs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("bound");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("normal_exit");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("standard_error");
        QTest::addColumn<QByteArray>("standard_output");
        QTest::addColumn<bool>("timed_out");
        // cat returns at once only if standard input is already closed.
        QTest::newRow("input closed, outputs apart")
            << "sh" << QStringList{"-c", "cat; echo input-ended >&2; echo out"} << 10000 << true << true << 0
            << QByteArray("input-ended\n") << QByteArray("out\n") << false;
        // A normal exit with a nonzero status: exit 3 must come back as exit_code 3.
        QTest::newRow("exit status") << "sh" << QStringList{"-c", "exit 3"} << 10000 << true << true << 3
                                     << QByteArray() << QByteArray() << false;
        // exec makes sleep take the shell's place, so stopping the process stops the sleep itself.
        // With a 300 ms bound, the run must end as a timeout with an abnormal exit, keeping the
        // standard error already written.
        QTest::newRow("stuck, killed at its bound")
            << "sh" << QStringList{"-c", "echo begun >&2; exec sleep 30"} << 300 << true << false << 0
            << QByteArray("begun\n") << QByteArray() << true;
        // A program not on PATH never starts; the -1 is not checked, because exit codes are
        // compared only after a normal exit.
        QTest::newRow("missing program") << "vostrel-no-such-tool" << QStringList{} << 10000 << false << false << -1
                                         << QByteArray() << QByteArray() << false;
    }
    void tool_runs()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, bound);
        QFETCH(bool, started);
        QFETCH(bool, normal_exit);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, standard_error);
        QFETCH(QByteArray, standard_output);
        QFETCH(bool, timed_out);
        QElapsedTimer elapsed;
        elapsed.start();
        const ToolResult r = run_external_tool(program, arguments, bound);
        // Allows 5 s beyond the bound for starting and stopping the process.
        QVERIFY2(elapsed.elapsed() < bound + 5000, "the run outlasted its bound");
        QCOMPARE(r.started, started);
        QCOMPARE(r.normal_exit, normal_exit);
        // An exit code means something only after a normal exit.
        if (normal_exit)
            QCOMPARE(r.exit_code, exit_code);
        QCOMPARE(r.standard_error, standard_error);
        QCOMPARE(r.standard_output, standard_output);
        QCOMPARE(r.timed_out, timed_out);
        // The failure text is empty exactly when the process exited normally, so the exit 3 row
        // also has no failure text.
        QCOMPARE(r.failure.isEmpty(), normal_exit);
    }

    void avrdude_off_the_path_does_not_start()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        WorkDir work; // nothing named avrdude in the current directory either
        QVERIFY(work.ready());
        // PATH now names only an empty directory, so a lookup of avrdude finds nothing.
        PathOverride path(QFile::encodeName(empty.path()));
        const ToolResult r = run_external_tool("avrdude", avrdude_arguments("/dev/null"), 10000);
        QVERIFY(!r.started);
        QVERIFY(!tool_run_succeeded(r));
        QVERIFY(!r.failure.isEmpty());
    }

    void update_with_avrdude_programs_the_flash_and_gives_the_port_back()
    {
        if (!QFile::exists(real_avrdude))
            QSKIP("avrdude is not installed");
        WorkDir work;
        QVERIFY(work.ready());
        // avrdude_arguments names avrdude.conf and firmware.hex by relative path, so the working
        // directory has to provide them; here the image is written as Intel HEX.
        QVERIFY(work.provide_tool_files(intel_hex(firmware_image())));
        sim::VirtualProgrammer programmer;
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(kirn_label), qPrintable(monitor.chip_label));
        // Cleared so that what the wire shows starts with the monitor's requests just before the
        // update.
        programmer.clear_received();

        RecordingOutput out;
        CountingRunner avrdude;
        // Checks begin only after update_firmware has returned.
        update_firmware(monitor.link(), fast_timing(), out, avrdude.runner());

        QCOMPARE(out.log, QStringList{update_success_text()});
        // Progress reads 0 at the start and reaches 100 only on success.
        QCOMPARE(out.progress, (QList<int>{0, 100}));
        QCOMPARE(avrdude.calls, 1);
        QCOMPARE(avrdude.program, QStringLiteral("avrdude"));
        QCOMPARE(avrdude.arguments, avrdude_arguments(QString::fromStdString(programmer.port_path())));
        const QByteArray image = firmware_image();
        // The flash must start with the image's bytes, showing that avrdude really wrote them
        // through the simulated programmer.
        QCOMPARE(flash_prefix(programmer, image.size()), Bytes(image.begin(), image.end()));
        QVERIFY(update_request_follows_identifications(programmer.received_bytes()));
        // The port has been given back to the monitor.
        QVERIFY(!monitor.link().lock()->held);

        // The programmer is back in its firmware and the monitor asks it again.
        monitor.mark();
        programmer.clear_received();
        // Waits for the monitor to identify the chip again after the mark, and expects the first
        // byte since the clear to be a plain identify request.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.identified_again(), 5000);
        QCOMPARE(monitor.chip_label, kirn_label);
        QCOMPARE(programmer.received_bytes().front(), codes::identify);
    }

    // Unreadable image: the real avrdude reaches the device, printing the marker, but then fails.
    // Verification fails: the programmer corrupts writes. avrdude missing: nothing starts, no
    // marker appears, and the chip is not found again.
    void failed_updates_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("corrupt_writes");
        QTest::addColumn<QString>("run_as");
        QTest::addColumn<bool>("marker_on_stderr");
        QTest::addColumn<bool>("firmware_back");
        QTest::newRow("unreadable image")
            << QByteArray(":10000000ZZ\nnot a hex file\n") << false << real_avrdude << true << true;
        QTest::newRow("verification fails")
            << intel_hex(QByteArray(64, '\x5A')) << true << real_avrdude << true << true;
        // Nobody ends the bootloader's session, so the chip is not found again.
        QTest::newRow("avrdude missing") << intel_hex(firmware_image()) << false << "vostrel-no-such-avrdude" << false
                                         << false;
    }
    void failed_updates()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, corrupt_writes);
        QFETCH(QString, run_as);
        QFETCH(bool, marker_on_stderr);
        QFETCH(bool, firmware_back);
        if (run_as == real_avrdude && !QFile::exists(real_avrdude))
            QSKIP("avrdude is not installed");
        WorkDir work;
        QVERIFY(work.ready());
        QVERIFY(work.provide_tool_files(hex));
        sim::VirtualProgrammer programmer;
        programmer.corrupt_flash_writes(corrupt_writes);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        QVERIFY2(monitor.start_until_label(kirn_label), qPrintable(monitor.chip_label));

        RecordingOutput out;
        CountingRunner avrdude;
        // The call is redirected to the row's program while keeping the arguments update_firmware
        // built.
        avrdude.run_as = [run_as](const QString&, const QStringList& arguments, int bound_ms, const StopSignal* stop) {
            return run_external_tool(run_as, arguments, bound_ms, stop);
        };
        monitor.mark();
        update_firmware(monitor.link(), fast_timing(), out, avrdude.runner());

        QCOMPARE(out.log, QStringList{update_failure_text()});
        // On failure progress stays at 0 and never reaches 100.
        QCOMPARE(out.progress, QList<int>{0});
        QCOMPARE(avrdude.calls, 1);
        QCOMPARE(avrdude.last.started, run_as == real_avrdude);
        QCOMPARE(avrdude.last.standard_error.contains("AVR device initialized"), marker_on_stderr);
        // Each row's run either ended abnormally or exited with a nonzero status.
        QVERIFY(!avrdude.last.normal_exit || avrdude.last.exit_code != 0);
        {
            // Even after a failure the port is released, and com_en and state are set again.
            auto f = monitor.link().lock();
            QVERIFY(!f->held);
            QVERIFY(f->com_en);
            QVERIFY(f->state);
        }
        // Only rows where the firmware is back wait for the monitor to identify the chip again.
        if (firmware_back) {
            QTRY_VERIFY_WITH_TIMEOUT(monitor.identified_again(), 5000);
            QCOMPARE(monitor.chip_label, kirn_label);
        }
    }

    void a_port_name_with_shell_metacharacters_runs_nothing_else()
    {
        WorkDir work;
        QVERIFY(work.ready());
        const QString bin = work.path() + "/bin";
        const QString argv_file = work.path() + "/argv.txt";
        QVERIFY(QDir().mkpath(bin));
        // printf '%s\n' "$@" writes one line per argument, so a port that a shell had split or
        // expanded would show up as extra or changed lines.
        QVERIFY(write_file(bin + "/avrdude",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argv_file.toUtf8() +
                               "'\necho 'avrdude: AVR device initialized and ready to accept instructions' >&2\n"
                               "exit 0\n"));
        // Owner execute permission lets the PATH lookup run the script.
        QVERIFY(QFile::setPermissions(bin + "/avrdude", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // bin comes first on PATH, so the script is found before any installed avrdude.
        PathOverride path(QFile::encodeName(bin) + ":" + qgetenv("PATH"));

        // If a shell ever interpreted this name, the part after the semicolon would create the
        // file that the last two checks look for.
        const QString port = work.path() + "/tty;touch pwned";
        sim::VirtualProgrammer programmer;
        // The simulated programmer must answer at exactly this path for the update request to get
        // through.
        QVERIFY(programmer.link_as(port.toStdString()));
        LinkState link;
        link.lock()->serport = port;
        RecordingOutput out;
        // No runner is passed, so the default runner starts the script from PATH.
        update_firmware(link, fast_timing(), out);

        QCOMPARE(out.log, QStringList{update_success_text()});
        QFile argv(argv_file);
        QVERIFY(argv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(argv.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, avrdude_arguments(port));
        // The port appears once and whole, not split around its space or semicolon.
        QCOMPARE(lines.count(port), 1);
        QVERIFY(!QFile::exists(work.path() + "/pwned"));
        QVERIFY(!QFile::exists(bin + "/pwned"));
    }

    void the_update_request_and_its_reply_data()
    {
        QTest::addColumn<bool>("withheld");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<int>("runs");
        // Withheld reply: the log names the failed command and the missing reply, progress stops
        // at 0 and avrdude never runs. A reply after noise succeeds with one run.
        QTest::newRow("never answered") << true
                                        << QStringList{command_failed_text("Обновить ПО",
                                                                           no_reply_text(codes::firmware_update) +
                                                                               "; соединение закрыто")}
                                        << QList<int>{0} << 0;
        QTest::newRow("answered after noise") << false << QStringList{update_success_text()} << QList<int>{0, 100} << 1;
    }
    void the_update_request_and_its_reply()
    {
        QFETCH(bool, withheld);
        QFETCH(QStringList, log);
        QFETCH(QList<int>, progress);
        QFETCH(int, runs);
        sim::VirtualProgrammer programmer;
        if (withheld)
            programmer.withhold_reply_to(codes::firmware_update);
        else
            programmer.send_before_reply(codes::firmware_update, {'V', 0, 'x', 'U', '1'});
        LinkState link;
        link.lock()->serport = QString::fromStdString(programmer.port_path());
        Timing timing = fast_timing();
        // A 500 ms reply bound keeps the withheld row short and is also the lower limit checked
        // below.
        timing.reply_bound = 500;
        RecordingOutput out;
        CountingRunner avrdude;
        avrdude.run_as = successful_run;
        QElapsedTimer elapsed;
        elapsed.start();
        update_firmware(link, timing, out, avrdude.runner());
        const qint64 took = elapsed.elapsed();

        QCOMPARE(out.log, log);
        QCOMPARE(out.progress, progress);
        QCOMPARE(avrdude.calls, runs);
        // With no monitor attached, the update request is the only byte on the wire.
        QCOMPARE(programmer.received_bytes(), Bytes{codes::firmware_update});
        QVERIFY(!link.lock()->held);
        if (withheld) {
            QVERIFY2(took >= timing.reply_bound, "gave up before its bound");
            // The wait must not exceed the sum of the waits the command may spend, plus 5 s of
            // slack.
            QVERIFY2(took < timing.settle_wait + timing.reply_bound + timing.update_read_timeout + 5000,
                     "waited past its bound");
        }
    }

    void a_tool_killed_at_its_bound_is_named_in_the_log()
    {
        sim::VirtualProgrammer programmer;
        LinkState link;
        link.lock()->serport = QString::fromStdString(programmer.port_path());
        RecordingOutput out;
        CountingRunner avrdude;
        avrdude.run_as = [](const QString&, const QStringList&, int, const StopSignal*) {
            // The marker is present, but the run was stopped at its bound, so it counts as a
            // failure.
            ToolResult killed = tool_result(true, false, 0, "avrdude: AVR device initialized\n");
            killed.timed_out = true;
            return killed;
        };
        const Timing timing = fast_timing();
        update_firmware(link, timing, out, avrdude.runner());
        // The bound is given in whole seconds by integer division, so 120000 ms prints 120 and
        // 1500 ms would print 1.
        QCOMPARE(out.log,
                 (QStringList{
                     QStringLiteral("avrdude не завершился за %1 с и был остановлен").arg(timing.tool_run_bound / 1000),
                     update_failure_text()}));
        QCOMPARE(out.progress, QList<int>{0});
        QCOMPARE(avrdude.calls, 1);
    }

    void commands_that_never_reach_the_programmer_data()
    {
        QTest::addColumn<bool>("monitor_keeps_the_port");
        QTest::addColumn<QString>("serport");
        QTest::addColumn<QStringList>("log");
        // Cut short once it holds the port: the operator is told why.
        QTest::newRow("no port selected")
            << false << QString()
            << QStringList{command_failed_text("Обновить ПО", "порт программатора ещё не выбран")};
        QTest::newRow("port cannot be opened")
            << false << "/nonexistent/ttyVostrel"
            << QStringList{command_failed_text(
                   "Обновить ПО",
                   "нет связи с программатором (Не удалось открыть порт /nonexistent/ttyVostrel: No such file or "
                   "directory)")};
        QTest::newRow("port never lent") << true << "/nonexistent/ttyVostrel" << QStringList{port_wait_expired_text()};
    }
    void commands_that_never_reach_the_programmer()
    {
        QFETCH(bool, monitor_keeps_the_port);
        QFETCH(QString, serport);
        QFETCH(QStringList, log);
        LinkState link;
        {
            auto f = link.lock();
            f->com_en = monitor_keeps_the_port;
            f->serport = serport;
        }
        Timing timing = fast_timing();
        // A 100 ms bound keeps the row where the port is never lent short.
        timing.take_port_bound = 100;
        RecordingOutput out;
        CountingRunner avrdude;
        avrdude.run_as = successful_run;
        update_firmware(link, timing, out, avrdude.runner());
        QCOMPARE(out.log, log);
        // Every row stops before progress 0 is reported.
        QVERIFY(out.progress.isEmpty());
        QCOMPARE(avrdude.calls, 0);
        auto f = link.lock();
        QVERIFY(!f->held);
        // The monitor's com_en flag ends as it began.
        QCOMPARE(f->com_en, monitor_keeps_the_port);
        // With no port named, the serial object must never have been opened.
        if (serport.isEmpty())
            QVERIFY(!link.serg().was_ever_opened());
    }
};

// The test runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "test_firmware_update.moc"
