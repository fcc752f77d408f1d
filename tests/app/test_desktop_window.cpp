// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include "app/qt_start.h"
#include "app/window.h"
#include "command_wait.h"
#include "desktop.h"
#include "fast_timing.h"
#include "monitor/link_state.h"
#include "protocol/codes.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"
#include "xvfb_display.h"

namespace {

// Asks the window to close through the window system, as a window manager
// does when its close button is clicked, once `ready` holds; keeps the time
// from then on.
class DesktopCloseWhen : public QObject {
public:
    DesktopCloseWhen(Desktop& desktop, WId window, std::function<bool()> ready)
        : desktop_(desktop), window_(static_cast<std::uint32_t>(window)), ready_(std::move(ready))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!ready_())
                return;
            timer_.stop();
            since_.start();
            desktop_.request_close(window_);
        });
        timer_.start(10);
    }
    bool sent() const { return since_.isValid(); }
    qint64 ms_since() const { return since_.elapsed(); }

private:
    Desktop& desktop_;
    std::uint32_t window_;
    std::function<bool()> ready_;
    QTimer timer_;
    QElapsedTimer since_;
};

// The avrdude processes this process has started and not reaped.
int avrdude_children()
{
    int count = 0;
    const QString parent = QString::number(getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold anything but ends at the last ')'.
        const QByteArray line = stat.readAll();
        const int name_end = line.lastIndexOf(')');
        const QByteArray name = line.mid(line.indexOf('(') + 1, name_end - line.indexOf('(') - 1);
        const QList<QByteArray> rest = line.mid(name_end + 2).split(' ');
        if (name == "avrdude" && rest.size() > 1 && rest.at(1) == parent.toLatin1())
            ++count;
    }
    return count;
}

QMenu* menu_named(Window& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

} // namespace

// The window on an X server, closed and used as on a desktop: the close
// request and the keys and clicks come through the window system.
class TestDesktopWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(desktop_.ready()); }

    // The desktop's close request is heard while a command waits: the command
    // stops, gives the port back, and the program's loop ends, as main's
    // does when the last window closes, well within a second.
    void closing_from_the_desktop_ends_every_wait_data() { CommandWait::add_rows(); }
    void closing_from_the_desktop_ends_every_wait()
    {
        QFETCH(QString, wait);
        // Eight times the second closing may take: a close that waits for the command's end shows as such.
        CommandWait command(wait, 8000);
        if (command.needs_avrdude() && !CommandWait::avrdude_installed())
            QSKIP("avrdude is not installed");
        auto window = std::make_unique<Window>(command.timing(), command.scan());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(window->label && window->label->text() == command.chip_label(), 5000);
        QVERIFY(command.prepare(*window));
        const DesktopCloseWhen closer(desktop_, window->winId(), [&] { return command.waiting(); });
        bool command_ended = false;
        // Started from the application's loop, as from the window's menu.
        QTimer::singleShot(0, window.get(), [&] {
            command.run(*window);
            command_ended = true;
        });
        // A loop that never ends fails the row instead of hanging the test.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(30000);
        const int status = QApplication::exec();
        guard.stop();
        const bool monitor_ended = !window->thread->isRunning();
        const bool port_back = !window->link_state().lock()->held;
        window.reset();
        const qint64 took = closer.ms_since();
        QVERIFY(closer.sent());
        qInfo("the program ended %lld ms after the desktop's close request, waiting for %s", took, qPrintable(wait));
        QCOMPARE(status, 0);
        QVERIFY(command_ended);
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY(monitor_ended);
        QVERIFY(port_back);
        QCOMPARE(avrdude_children(), 0);
    }

    // Keys and clicks made during a command are handled once it has ended, in
    // the order they were made: a key to the log pane, F4, which starts the
    // next RAM load (input during that one waits too), another key, and a
    // click on the menu bar. None is lost and none is handled mid-command.
    void keys_and_clicks_during_a_command_are_handled_after_it_in_order()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        Timing timing = fast_timing();
        timing.reply_bound = 1500; // each RAM load waits this long for its "y", in vain
        Window window(timing, scan_of({&programmer}));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-140 (OLVA)", 5000);
        window.file_content = QStringLiteral("5\n");
        window.link_state().lock()->mas_olva = QList<int>{5};
        window.left_label->setFocus();
        QMenu* help = menu_named(window, QStringLiteral("&Помощь"));
        QVERIFY(help);
        const QPoint help_title =
            window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(help->menuAction()).center());

        // What the window handled, in order, and whether a command ran then.
        QStringList handled;
        const auto when = [&] {
            return window.cursor().shape() == Qt::WaitCursor ? QStringLiteral(" during a command") : QString();
        };
        const EventLog keys(*window.left_label, QEvent::KeyPress, [&](QEvent* event) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (!text.isEmpty())
                handled << "key " + text + when();
        });
        // Looked at before the action's handler starts its command.
        const EventLog shortcut(*window.prog, QEvent::Shortcut, [&](QEvent*) { handled << "F4" + when(); });
        connect(help, &QMenu::aboutToShow, this, [&] { handled << "menu" + when(); });

        programmer.withhold_reply_to(codes::ram_load);
        bool sent = false;
        QTimer operator_at_work;
        connect(&operator_at_work, &QTimer::timeout, this, [&] {
            if (!received_ram_load(programmer))
                return;
            operator_at_work.stop();
            desktop_.press_key(XK_a);
            desktop_.press_key(XK_F4);
            desktop_.press_key(XK_b);
            desktop_.click(help_title);
            sent = true;
        });
        operator_at_work.start(10);
        window.insert_configuration();
        QVERIFY(sent);
        QTRY_COMPARE_WITH_TIMEOUT(handled, QStringList({"key a", "F4", "key b", "menu"}), 10000);
        // Both RAM loads ran, one after the other.
        const QStringList log = window.left_label->toPlainText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(log.filter(QStringLiteral("Команда «Прошить» прервана")).size(), 2);
        help->hide();
    }

private:
    // Calls `record` with each event of `type` that `object` is given, before
    // the object handles it.
    class EventLog : public QObject {
    public:
        EventLog(QObject& object, QEvent::Type type, std::function<void(QEvent*)> record)
            : type_(type), record_(std::move(record))
        {
            object.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == type_)
                record_(event);
            return false;
        }

    private:
        QEvent::Type type_;
        std::function<void(QEvent*)> record_;
    };

    static bool received_ram_load(const sim::VirtualProgrammer& programmer)
    {
        const std::vector<std::uint8_t> bytes = programmer.received_bytes();
        return std::find(bytes.begin(), bytes.end(), codes::ram_load) != bytes.end();
    }

    Desktop desktop_;
};

int main(int argc, char* argv[])
{
    // The X server first: QApplication takes its platform when it is made.
    const XvfbDisplay display;
    if (!display.ready()) {
        std::fprintf(stderr, "test_desktop_window: %s\n", display.failure().c_str());
        return 1;
    }
    paint_without_opengl();
    // No session bus: the test needs none, and the desktop's own would make
    // its run depend on the machine.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    TestDesktopWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_window.moc"
