// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTextBrowser>
#include <QThread>

#include "app/window.h"
#include "fast_timing.h"
#include "firmware_files.h"
#include "link/port_scan.h"
#include "modal_driver.h"
#include "monitor/link_state.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"
#include "service/firmware_update_command.h"
#include "simulated_ports.h"

namespace {
QStringList log_lines(Window& window)
{
    return window.left_label->toPlainText().split('\n', Qt::SkipEmptyParts);
}

bool shows_chip(Window& window, const QString& label)
{
    return window.label && window.label->text() == label;
}
} // namespace

// The whole program, as an operator starts it: the window, its monitor, the
// real serial layer and, where it matters, the real delays and port scan.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void the_real_scan_finds_a_programmer_with_the_real_delays()
    {
        sim::VirtualProgrammer programmer;
        const std::string link = "/dev/ttyVostrelEndToEnd" + std::to_string(QCoreApplication::applicationPid());
        if (!programmer.link_as(link))
            QSKIP("no right to make a port under /dev");
        programmer.set_chip(sim::ChipKind::olva);
        // Where the machine has serial ports of its own, the program asks which
        // one to use, and the operator picks the programmer.
        QStringList offered;
        if (serial_ports().size() > 1) {
            on_next_modal<QInputDialog>(
                [&](QInputDialog* dialog) {
                    offered = dialog->comboBoxItems();
                    dialog->setTextValue(QString::fromStdString(link));
                    dialog->accept();
                },
                15000);
        }
        Window window; // the shipped delays and the real port scan
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "VX-140 (OLVA)"), 10000);
        for (QAction* a : {window.prog, window.versia, window.burn, window.prin2_5V, window.prin0V})
            QVERIFY(a->isEnabled());
        QCOMPARE(window.link_state().lock()->serport, QString::fromStdString(link));
        QVERIFY(offered.isEmpty() || offered.contains(QString::fromStdString(link)));
        // The chip is lifted: after a read timeout and the no-answer pause the actions go.
        programmer.set_chip(sim::ChipKind::none);
        QTRY_VERIFY_WITH_TIMEOUT(!window.prog->isEnabled() && shows_chip(window, ""), 10000);
        window.close();
        QVERIFY(!window.thread->isRunning());
    }

    void the_firmware_update_from_the_menu_with_the_real_avrdude()
    {
        if (!QFile::exists("/usr/bin/avrdude"))
            QSKIP("avrdude is not installed");
        WorkDir work;
        QVERIFY(work.ready());
        QVERIFY(work.provide_tool_files(intel_hex(firmware_image())));
        sim::VirtualProgrammer programmer;
        Window window(fast_timing(), scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(shows_chip(window, "VX-220 (KIRN)"), 5000);

        window.update->trigger();
        QCOMPARE(log_lines(window), QStringList{update_success_text()});
        QCOMPARE(window.progress_bar->value(), 100);
        const QByteArray image = firmware_image();
        const std::vector<std::uint8_t> flash = programmer.flash();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(flash.data()), image.size()), image);

        // The monitor opens the port again and finds the chip on the new firmware.
        programmer.clear_received();
        QTRY_VERIFY_WITH_TIMEOUT(!programmer.received_bytes().empty() && window.statusBar()->currentMessage().isEmpty(),
                                 5000);
        QCOMPARE(programmer.received_bytes().front(), codes::identify);
        QVERIFY(shows_chip(window, "VX-220 (KIRN)"));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
