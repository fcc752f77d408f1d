// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <functional>

#include "app/window.h"
#include "command_wait.h"
#include "fast_timing.h"
#include "modal_driver.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

namespace {
QStringList log_lines(Window& window)
{
    return window.left_label->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Closes the window from its own event loop once `ready` holds, through
// QWidget::close() as the program itself would, and keeps the time from then
// on. The desktop's way, through the window system, is test_desktop_window's.
class CloseWhen : public QObject {
public:
    CloseWhen(Window& window, std::function<bool()> ready) : window_(window), ready_(std::move(ready))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!ready_())
                return;
            timer_.stop();
            since_.start();
            window_.close();
        });
        timer_.start(10);
    }
    bool closed() const { return since_.isValid(); }
    qint64 ms_since() const { return since_.elapsed(); }

private:
    Window& window_;
    std::function<bool()> ready_;
    QTimer timer_;
    QElapsedTimer since_;
};

void answer_yes()
{
    on_next_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
}
} // namespace

// A device command waits on a thread of its own: the window goes on
// answering, closing it ends the command at once, and what the monitor shows
// meanwhile waits for the command's end, as it did when the command held the
// window's thread.
class TestWindowCommands : public QObject {
    Q_OBJECT
private slots:
    void closing_ends_every_wait_of_a_command_data() { CommandWait::add_rows(); }
    void closing_ends_every_wait_of_a_command()
    {
        QFETCH(QString, wait);
        CommandWait command(wait, 60000);
        if (command.needs_avrdude() && !CommandWait::avrdude_installed())
            QSKIP("avrdude is not installed");
        Window window(command.timing(), command.scan());
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == command.chip_label(), 5000);
        QVERIFY(command.prepare(window));
        const CloseWhen closer(window, [&] { return command.waiting(); });
        command.run(window);
        QVERIFY(closer.closed());
        const qint64 took = closer.ms_since();
        qInfo("closed %lld ms after the close, waiting for %s", took, qPrintable(wait));
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY(!window.thread->isRunning());
        QVERIFY(!window.link_state().lock()->held);
    }

    void the_monitors_lines_during_a_command_follow_the_commands_own()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_burn_ticks(4, std::chrono::milliseconds(80));
        Window window(fast_timing(), scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(window.burn->isEnabled() && window.link_state().lock()->kirn_flag, 5000);
        // A KIRN burn handed over: the monitor follows it, so the version
        // display waits for the port until the burn has completed.
        LinkState& link = window.link_state();
        QVERIFY(take_port(link, 3000));
        open_port(link, 0);
        link.serg().write_byte(codes::kirn_burn);
        QCOMPARE(link.serg().read().value_or(0), codes::kirn_burn_ready);
        link.serg().write_each(QByteArray("\x05\x06\x07\x08", 4) + char(codes::kirn_keys_end));
        link.lock()->progress_kirna = 25;
        return_port(link, ReturnForm::open);
        window.version();
        const QStringList lines = log_lines(window);
        // The completion came first on the wire, and shows after the command's lines.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.first(), QStringLiteral("------------"));
        QCOMPARE(lines.at(6), QStringLiteral("------------"));
        QCOMPARE(lines.last(), burn_completed_text(BurnKind::kirn));
        QCOMPARE(window.progress_bar->value(), 100);
    }

    void the_window_answers_while_a_command_waits()
    {
        sim::VirtualProgrammer programmer;
        Timing timing = fast_timing();
        timing.reply_bound = 1500;
        Window window(timing, scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-220 (KIRN)", 5000);
        window.file_content = QStringLiteral("5\n");
        window.link_state().lock()->mas = QList<int>{5};
        programmer.withhold_reply_to(codes::kirn_burn);
        // Timers fire and the wait cursor is shown while the burn waits for "o".
        int ticks = 0;
        bool busy_cursor = false;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            busy_cursor = busy_cursor || window.cursor().shape() == Qt::WaitCursor;
        });
        timer.start(50);
        answer_yes();
        window.choice();
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(busy_cursor);
        QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(log_lines(window).last().startsWith("Команда «Прожечь» прервана"));
    }
};

QTEST_MAIN(TestWindowCommands)
#include "test_window_commands.moc"
