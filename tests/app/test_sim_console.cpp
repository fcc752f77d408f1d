// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

#include "app/window.h"
#include "cli_run_helpers.h"
#include "fast_timing.h"
#include "monitor/link_state.h"
#include "sim_process.h"

namespace {

// The label may be null before any chip is shown. An empty text means no chip is shown.
bool shows_chip(Window& window, const QString& label)
{
    return window.label && window.label->text() == label;
}

// Every one of the five actions must be in the requested state. A single action that differs makes
// the result false, so the check works for both true and false.
bool device_actions_enabled(Window& window, bool enabled)
{
    for (QAction* a : {window.prog, window.versia, window.burn, window.prin2_5V, window.prin0V})
        if (a->isEnabled() != enabled)
            return false;
    return true;
}

} // namespace

// The window against the vostrel-sim program, which the test drives as an
// operator would, through its standard input.
class TestSimConsole : public QObject {
    Q_OBJECT
private slots:
    void the_window_follows_the_chip_and_the_cable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVostrelConsole");
        SimProcess sim({"--chip", "none", "--link", link});
        QVERIFY2(sim.started(), qPrintable(sim.errors()));
        // The second space-separated field of the simulator's first line must be the path it
        // linked. This confirms the terminal exists at `link` before the window looks for it.
        QCOMPARE(sim.first_line().section(' ', 1), link);

        // The scan offers the path only while the file exists. After "unplug" the port drops out
        // of the scan, and after "plug" it comes back.
        Window window(fast_timing(), [link] { return QFile::exists(link) ? QStringList{link} : QStringList{}; });
        // An empty board: the monitor asks and gets no answer.
        QVERIFY(sim.wait_for_line_containing("host>sim 0xA9 identification request"));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "") && device_actions_enabled(window, false), 5000);
        QCOMPARE(window.link_state().lock()->serport, link);

        QVERIFY(sim.command("chip kirn", "chip kirn"));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "VX-220 (KIRN)") && window.burn->isEnabled(), 5000);
        // With KIRN only burn is enabled, and prog stays off, unlike with OLVA.
        QVERIFY(!window.prog->isEnabled());

        QVERIFY(sim.command("chip olva", "chip olva"));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "VX-140 (OLVA)") && device_actions_enabled(window, true), 5000);

        QVERIFY(sim.command("chip none", "chip none"));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "") && device_actions_enabled(window, false), 5000);

        QVERIFY(sim.command("chip kirn", "chip kirn"));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "VX-220 (KIRN)"), 5000);

        // The cable is pulled: the port and its name go, and so does the chip.
        QVERIFY(sim.command("unplug", "unplugged"));
        QVERIFY(!QFile::exists(link));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "") && device_actions_enabled(window, false), 5000);

        // Put back: a new terminal under the same name, and the chip is found again.
        const int requests = sim.count_containing("identification request");
        QVERIFY(sim.command("plug", "plugged in"));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "VX-220 (KIRN)") && window.burn->isEnabled(), 5000);
        QVERIFY(sim.count_containing("identification request") > requests);
        QCOMPARE(window.link_state().lock()->serport, link);

        window.close();
        QVERIFY(!window.thread->isRunning());
        QVERIFY(sim.command("quit", "quit"));
        QVERIFY(sim.process().waitForFinished(3000));
        QCOMPARE(sim.process().exitCode(), 0);
    }
    void the_command_line_tool_follows_the_chip_and_the_cable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVostrelConsole");
        SimProcess sim({"--quiet", "--chip", "none", "--link", link});
        QVERIFY2(sim.started(), qPrintable(sim.errors()));
        // Each call runs the tool anew against the same path, so every check sees the simulator's
        // current state.
        const auto identify = [&link] { return run_tool({"-P", link, "identify"}); };

        CliRun run = identify();
        // When no chip answers, the tool exits with status 1 and its first output line reads
        // "chip: none".
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out_lines().value(0), QStringLiteral("chip: none"));

        QVERIFY(sim.command("chip kirn", "chip kirn"));
        run = identify();
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out_lines().value(0), QStringLiteral("chip: KIRN"));

        QVERIFY(sim.command("chip olva", "chip olva"));
        QCOMPARE(identify().out_lines().value(0), QStringLiteral("chip: OLVA"));

        // The cable pulled: the port cannot be opened at all.
        QVERIFY(sim.command("unplug", "unplugged"));
        run = identify();
        // Status 3 means the port could not be opened at all, and nothing is written to standard
        // output.
        QCOMPARE(run.status, 3);
        QVERIFY(run.out_lines().isEmpty());

        // Put back under the same name.
        QVERIFY(sim.command("plug", "plugged in"));
        run = identify();
        QCOMPARE(run.status, 0);
        // The chip set before the unplug is still OLVA after plugging back in.
        QCOMPARE(run.out_lines().value(0), QStringLiteral("chip: OLVA"));
        QVERIFY(sim.command("quit", "quit"));
    }
};

QTEST_MAIN(TestSimConsole)
#include "test_sim_console.moc"
