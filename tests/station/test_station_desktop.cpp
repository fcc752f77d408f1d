// SPDX-License-Identifier: GPL-3.0-or-later
// The station on an X server of its own (Xvfb), closed as a desktop closes
// a window: WM_PROTOCOLS with WM_DELETE_WINDOW, as the title bar's close
// button sends it. At every moment it does what Stop does.
#include <QtTest>

#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <cstdio>

#include "app/qt_start.h"
#include "desktop.h"
#include "silent_postgres_server.h"
#include "station/line_bar.h"
#include "station/station_translation.h"
#include "station_test_support.h"
#include "xvfb_display.h"

using namespace std::chrono_literals;
using namespace station_test;

class TestStationDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(desktop_.ready());
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
    }

    // During a burn: once, the burn is followed to its end and recorded,
    // then the window closes; twice, it is cut short and recorded as interrupted.
    void a_desktop_close_during_a_burn_is_a_stop_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("ticks");
        QTest::newRow("once: followed to its end") << 1 << 20;
        QTest::newRow("twice: cut short") << 2 << 100;
    }
    void a_desktop_close_during_a_burn_is_a_stop()
    {
        QFETCH(int, requests);
        QFETCH(int, ticks);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        programmer.set_burn_ticks(ticks, 40ms);
        QTemporaryDir dir;
        const QString record = dir.filePath("line.sqlite");
        const QString port = port_of(programmer);
        StationWindow window(line_options({port}, write_keys(dir, "9\n"), record), station_timing());
        const Ending ending(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::waiting, 5000);
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_COMPARE_WITH_TIMEOUT(activity_of(window, port), TileState::Activity::burning, 5000);
        desktop_.request_close(static_cast<std::uint32_t>(window.winId()));
        // Heard at once, and the window stays for the burn under way.
        QTRY_VERIFY_WITH_TIMEOUT(window.line_view()->bar()->note_text().contains(port), 1000);
        QVERIFY(window.isVisible());
        if (requests == 2) {
            desktop_.request_close(static_cast<std::uint32_t>(window.winId()));
            QTRY_VERIFY2_WITH_TIMEOUT(
                window.line_view()->bar()->note_text().startsWith(QStringLiteral("Stopping at once")),
                qPrintable(window.line_view()->bar()->note_text()), 1000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ending.finished(), 15000);
        QVERIFY(!window.isVisible());
        // What the stop said stays, the record's close under it.
        const QStringList note = window.line_view()->bar()->note_text().split(QLatin1Char('\n'));
        QCOMPARE(note.size(), 2);
        QVERIFY2(requests == 1 ? note.first().contains(port)
                               : note.first().startsWith(QStringLiteral("Stopping at once")),
                 qPrintable(note.first()));
        QCOMPARE(note.last(), QStringLiteral("Closing the record…"));
        const QList<StoredRow> rows = rows_of(record);
        QCOMPARE(rows.size(), 1);
        if (requests == 1) {
            QVERIFY(!programmer.burning());
            QCOMPARE(headline_of(window, port), QStringLiteral("PASS"));
            QCOMPARE(rows.first().row.result, RecordResult::passed);
            QCOMPARE(window.exit_status(), 0);
        } else {
            QCOMPARE(headline_of(window, port), QStringLiteral("FAIL"));
            QCOMPARE(rows.first().row.result, RecordResult::failed);
            QCOMPARE(rows.first().row.reason, QStringLiteral("interrupted"));
            QCOMPARE(window.exit_status(), 130);
        }
    }

    // Before the line runs, a close ends the window at once, with nothing
    // sent: at the question for the digits, and while a record server
    // holds the open.
    void a_desktop_close_before_the_line_runs_ends_it_at_once_data()
    {
        QTest::addColumn<bool>("silent_record");
        QTest::newRow("at the digits") << false;
        QTest::newRow("while the record opens") << true;
    }
    void a_desktop_close_before_the_line_runs_ends_it_at_once()
    {
        QFETCH(bool, silent_record);
        SilentPostgresServer server;
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        QTemporaryDir dir;
        Timing timing = station_timing();
        timing.record_busy_bound = 1000;
        StationOptions options =
            line_options({port_of(programmer)}, write_keys(dir, "5\n"), silent_record ? server.url() : QString());
        options.yes = false;
        StationWindow window(options, timing);
        const Ending ending(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (silent_record) {
            QTRY_VERIFY_WITH_TIMEOUT(server.logged_in() >= 1, 10000);
            QCOMPARE(window.page(), StationWindow::Page::busy);
        } else {
            QCOMPARE(window.page(), StationWindow::Page::arming);
        }
        QElapsedTimer since;
        since.start();
        desktop_.request_close(static_cast<std::uint32_t>(window.winId()));
        QTRY_VERIFY_WITH_TIMEOUT(ending.finished(), 1000);
        qInfo("closed %lld ms after the desktop's request", since.elapsed());
        QVERIFY(!window.isVisible());
        QCOMPARE(window.must_end_at_once(), silent_record);
        QVERIFY(programmer.received_bytes().empty());
        // The open ends within its own bound before the record can go.
        QTRY_VERIFY_WITH_TIMEOUT(!window.must_end_at_once(), 30000);
    }

private:
    Desktop desktop_;
    QTemporaryDir state_;
};

int main(int argc, char* argv[])
{
    // The X server first: QApplication takes its platform when it is made.
    const XvfbDisplay display;
    if (!display.ready()) {
        std::fprintf(stderr, "test_station_desktop: %s\n", display.failure().c_str());
        return 1;
    }
    paint_without_opengl();
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    QTranslator english;
    if (load_station_translation(english, QLocale(QLocale::English)))
        QApplication::installTranslator(&english);
    TestStationDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_station_desktop.moc"
