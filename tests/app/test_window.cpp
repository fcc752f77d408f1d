// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextCodec>
#include <QTextDocument>
#include <QThread>

#include <sys/stat.h>

#include "app/window.h"
#include "fast_timing.h"
#include "modal_driver.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "programming/key_file_reader.h"
#include "protocol/codes.h"
#include "simulated_ports.h"

// Lets sim::ChipKind be a column type in the data-driven tests below.
Q_DECLARE_METATYPE(sim::ChipKind)

// Stands in for the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    // Named open because setUrlHandler is given that slot name. Each URL the window asks the
    // desktop to open is appended here, and no browser is launched.
    void open(const QUrl& url) { opened << url; }

public:
    // The URLs, in the order they were opened.
    QList<QUrl> opened;
};

namespace {
// A port scan that finds no ports, so the monitor never opens a port or identifies a chip.
QStringList no_ports()
{
    return {};
}

// The left pane's log as a list of lines. Blank lines are dropped, and a message that holds a line
// break counts as two entries.
QStringList log_lines(Window& window)
{
    return window.left_label->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Status bar labels that have text, plus the window's chip label even when it is empty. Counting
// these shows whether a new label was added beside an old one instead of replacing it.
QList<QLabel*> chip_labels(Window& window)
{
    QList<QLabel*> shown;
    for (QLabel* label : window.statusBar()->findChildren<QLabel*>())
        if (!label->text().isEmpty() || label == window.label)
            shown << label;
    return shown;
}

// Writes bytes to name inside dir and returns the path, or an empty string if the file cannot be
// opened. The QFile is closed when it goes out of scope, before the caller uses the path.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// Must be called before set_path, because set_path blocks in the dialog. The handler runs when
// that dialog opens and confirms path.
void choose_file_in_dialog(const QString& path)
{
    on_next_modal<QFileDialog>([path](QFileDialog* dialog) {
        // Typed into the file name box, as an operator would.
        auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name_box);
        name_box->setText(path);
        QTest::keyClick(name_box, Qt::Key_Return);
    });
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void menus_actions_and_shortcuts()
    {
        // no_ports keeps the monitor from reporting a chip, so the actions keep their starting
        // state.
        Window window(fast_timing(), no_ports);
        // Before the monitor's first report every action is available.
        for (QAction* a : {window.load_file, window.prog, window.burn, window.vybor_com, window.prin2_5V, window.prin0V,
                           window.versia, window.descr, window.update})
            QVERIFY(a->isEnabled());
        QStringList titles;
        QList<QStringList> texts;
        // Collects each menu's title and its items as text|shortcut. An item without a shortcut
        // ends in the bar.
        for (QAction* menu_action : window.menuBar()->actions()) {
            titles << menu_action->text();
            QStringList items;
            const QList<QAction*> actions = menu_action->menu()->actions();
            // Each menu starts with a separator, which is skipped.
            QVERIFY(actions.first()->isSeparator());
            for (QAction* a : actions.mid(1))
                items << a->text() + "|" + a->shortcut().toString();
            texts << items;
        }
        QCOMPARE(titles, (QStringList{"&Микросхема", "&Настройка", "&Помощь"}));
        QCOMPARE(texts[0], (QStringList{"Загрузить файл|F2", "Прошить|F4", "Прожечь|Ctrl+F4"}));
        QCOMPARE(texts[1],
                 (QStringList{"Выбор СОМ-порта|", "Установить PRIN в 3,5 В (SOFT)|", "Установить PRIN в 0 В (HARD)|"}));
        QCOMPARE(texts[2], (QStringList{"Версия программы|", "Описание микросхемы|", "Обновить ПО|"}));
        QCOMPARE(window.shortcut->key(), QKeySequence("Ctrl+F12"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Vostrel"));
        // Both panes use the same font family and point size.
        for (QTextBrowser* pane : {window.left_label, window.right_label}) {
            QCOMPARE(pane->font().family(), QStringLiteral("Iskoola Pota"));
            QCOMPARE(pane->font().pointSize(), 11);
        }
    }

    void window_size_follows_the_primary_screen()
    {
        // The expected sizes are fractions of an 800 by 600 screen, so any other screen skips the
        // test.
        if (QGuiApplication::primaryScreen()->size() != QSize(800, 600))
            QSKIP("the offscreen screen is not 800 by 600 here");
        Window window(fast_timing(), no_ports);
        // Half the screen, 800/2 by 600/2, which is also the maximum. The minimum is three
        // eighths: 800*3/8 = 300 by 600*3/8 = 225.
        QCOMPARE(window.size(), QSize(400, 300));
        QCOMPARE(window.maximumSize(), QSize(400, 300));
        QCOMPARE(window.minimumSize(), QSize(300, 225));
    }

    void status_bar_labels_are_replaced_whole()
    {
        Window window(fast_timing(), no_ports);
        QVERIFY(!window.label);
        // Only this test's calls may touch the labels.
        window.stop_monitor();
        // Lets any update already queued run now, before this test's own calls.
        QCoreApplication::processEvents();
        window.renew_label("first");
        window.renew_label("second");
        // After two replacements there is still one label, and it holds the later text. An empty
        // text also keeps just the one label.
        QTRY_COMPARE(chip_labels(window).size(), 1);
        QCOMPARE(window.label->text(), QStringLiteral("second"));
        window.renew_label(QString());
        QTRY_COMPARE(chip_labels(window).size(), 1);
        QCOMPARE(window.label->text(), QString());
        // The left label text becomes the status bar's temporary message, and an empty text clears
        // it.
        window.renew_left_label("Идентификация...");
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Идентификация..."));
        window.renew_left_label(QString());
        QCOMPARE(window.statusBar()->currentMessage(), QString());
    }

    void the_status_bar_shows_the_identified_chip_data()
    {
        // Rows pair a simulated chip with the status text and with which chip-dependent actions
        // end up enabled. With no chip, every one of them is disabled and the label is empty.
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QList<bool>>("enabled"); // prog, versia, burn, prin2_5V, prin0V
        QTest::newRow("KIRN") << sim::ChipKind::kirn << "VX-220 (KIRN)" << QList<bool>{false, true, true, false, false};
        QTest::newRow("OLVA") << sim::ChipKind::olva << "VX-140 (OLVA)" << QList<bool>{true, true, true, true, true};
        QTest::newRow("no chip") << sim::ChipKind::none << "" << QList<bool>{false, false, false, false, false};
    }
    void the_status_bar_shows_the_identified_chip()
    {
        QFETCH(sim::ChipKind, chip);
        QFETCH(QString, label);
        QFETCH(QList<bool>, enabled);
        sim::VirtualProgrammer programmer;
        programmer.set_chip(chip);
        // The scan finds only this programmer's port.
        Window window(fast_timing(), scan_of({&programmer}));
        // Wait until the monitor has asked for the chip and had its answer (or none).
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == label &&
                                     window.prog->isEnabled() == enabled[0] && window.versia->isEnabled() == enabled[1],
                                 5000);
        // The remaining flags are read once the wait above has seen the label and the first two
        // flags.
        QCOMPARE(window.burn->isEnabled(), enabled[2]);
        QCOMPARE(window.prin2_5V->isEnabled(), enabled[3]);
        QCOMPARE(window.prin0V->isEnabled(), enabled[4]);
        // These four stay enabled whatever chip is found.
        for (QAction* a : {window.load_file, window.vybor_com, window.update, window.descr})
            QVERIFY(a->isEnabled());
    }

    void the_status_message_comes_back_after_a_menu_cleared_it()
    {
        sim::VirtualProgrammer programmer;
        // A silent programmer never answers, so the monitor reports that the port does not
        // respond.
        programmer.set_silent(true);
        Window window(fast_timing(), scan_of({&programmer}));
        const QString silent =
            QStringLiteral("Программатор на порту %1 не отвечает").arg(QString::fromStdString(programmer.port_path()));
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), silent, 5000);
        // A menu item hovered over shows its status tip, an empty one here.
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(&window, &tip);
        QCOMPARE(window.statusBar()->currentMessage(), QString());
        // The window puts the monitor's message back without being sent a new tip.
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), silent, 5000);
    }

    void the_port_dialog_records_only_a_confirmed_choice()
    {
        Window window(fast_timing(), no_ports);
        on_next_modal<QInputDialog>([](QInputDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Message"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Choose required COM port:"));
            dialog->accept(); // OK without touching the list: the first entry
        });
        // required_com shows the dialog modally and returns after it closes. An accepted dialog
        // stores the port and sets item_flag.
        window.required_com({"/dev/ttyUSB0", "/dev/ttyUSB1"});
        {
            auto f = window.link_state().lock();
            QCOMPARE(f->item, QStringLiteral("/dev/ttyUSB0"));
            QVERIFY(f->item_flag);
        }
        on_next_modal<QInputDialog>([](QInputDialog* dialog) {
            dialog->setTextValue("/dev/ttyUSB1");
            dialog->reject();
        });
        // A cancelled choice keeps the port picked earlier, even though another was typed in.
        window.required_com({"/dev/ttyUSB0", "/dev/ttyUSB1"});
        QCOMPARE(window.link_state().lock()->item, QStringLiteral("/dev/ttyUSB0"));
        // The menu command shows the same dialog over the last scan's ports; cancel changes nothing.
        window.link_state().lock()->read_coms = false;
        on_next_modal<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
        window.vybor_com_func();
        auto f = window.link_state().lock();
        QCOMPARE(f->item, QStringLiteral("/dev/ttyUSB0"));
    }

    void key_files_load_through_the_file_dialog()
    {
        QTemporaryDir dir;
        Window window(fast_timing(), no_ports);
        // Accepted forms: 5.0 reads as 5, +3 as 3 and 1_0 as 10. With no chip identified, this
        // gives {5, 5, 3, 10} in mas_olva.
        const QString good = write_file(dir, "keys.txt", "5\n5.0\n+3\n1_0\n");
        choose_file_in_dialog(good);
        window.set_path();
        // A good file logs only the line naming its path.
        QCOMPARE(log_lines(window), QStringList{"Выбран файл " + good});
        QCOMPARE(window.file_content, QStringLiteral("5\n5.0\n+3\n1_0\n"));
        QTRY_VERIFY(window.right_label->toPlainText().contains("1_0"));
        QCOMPARE(window.link_state().lock()->mas_olva, std::optional<QList<int>>(QList<int>{5, 5, 3, 10}));

        // A bad third line: the message with the line as read, and the first file stays.
        const QString bad = write_file(dir, "bad.txt", "1\n2\n5,0\n4\n");
        choose_file_in_dialog(bad);
        window.set_path();
        // mid(1) skips the first file's line. The rejected key is logged as read, 5,0, and the
        // verdict follows, for four lines in all.
        QCOMPARE(log_lines(window).mid(1), (QStringList{"Ключ 5,0", " некорректен", "Файл не прошёл верификацию"}));
        QCOMPARE(window.file_content, QStringLiteral("5\n5.0\n+3\n1_0\n"));
        QCOMPARE(window.link_state().lock()->mas_olva, std::optional<QList<int>>(QList<int>{5, 5, 3, 10}));

        // An empty file passes silently and empties the keys and the text.
        const QString empty = write_file(dir, "empty.txt", "");
        choose_file_in_dialog(empty);
        window.set_path();
        // Still the four lines from before: the empty file adds nothing to the log.
        QCOMPARE(log_lines(window).size(), 4);
        QCOMPARE(window.file_content, QString());
        QCOMPARE(window.link_state().lock()->mas_olva, std::optional<QList<int>>(QList<int>{}));

        // Cancelling changes nothing.
        on_next_modal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        window.set_path();
        // The log, the content and the keys are untouched after cancelling.
        QCOMPARE(log_lines(window).size(), 4);
    }

    void key_file_kind_follows_the_identified_chip()
    {
        QTemporaryDir dir;
        sim::VirtualProgrammer programmer;
        Window window(fast_timing(), scan_of({&programmer}));
        // kirn_flag set means the monitor has identified the KIRN chip, whose keys are checked
        // against a range.
        QTRY_VERIFY_WITH_TIMEOUT(window.link_state().lock()->kirn_flag, 5000);
        choose_file_in_dialog(write_file(dir, "kirn.txt", "63\n64\n"));
        window.set_path();
        // 64 is out of the KIRN range, so the whole file is refused and only these two lines are
        // logged.
        QCOMPARE(log_lines(window), (QStringList{"Ключ находится не в диапазоне", "Файл не прошёл верификацию"}));
        // CRLF line endings are accepted, and 63 and 0 are both in range.
        choose_file_in_dialog(write_file(dir, "kirn2.txt", "63\r\n0\r\n"));
        window.set_path();
        auto f = window.link_state().lock();
        // KIRN keys go to mas, and mas_olva stays empty.
        QCOMPARE(f->mas, std::optional<QList<int>>(QList<int>{63, 0}));
        QVERIFY(!f->mas_olva);
    }

    void the_file_pane_shows_the_key_file_as_it_is()
    {
        QTemporaryDir dir;
        Window window(fast_timing(), no_ports);
        const QString keys = write_file(dir, "keys.txt", "5\n6\n7\n63\n");
        choose_file_in_dialog(keys);
        window.set_path();
        // One key per line: read as HTML, the lines would run together.
        QCOMPARE(window.right_label->toPlainText(), QStringLiteral("5\n6\n7\n63\n"));
        // Four lines that each end in a newline make five blocks, the last one empty.
        QCOMPARE(window.right_label->document()->blockCount(), 5);
    }

    void log_lines_are_plain_text_data()
    {
        // Each row is a key line the checker rejects, so it reaches the log inside the error
        // message, and none of its markup may be interpreted.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("bold markup") << QByteArray("<b>12</b>");
        QTest::newRow("an image naming a local file") << QByteArray("<img src=\"IMAGE\">");
        QTest::newRow("an entity") << QByteArray("&lt;5&gt;");
    }
    void log_lines_are_plain_text()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        // A real file the image tag can point at, so a rendered tag would find something to load.
        const QString image = write_file(dir, "image.png", "not an image");
        line.replace("IMAGE", image.toUtf8());
        Window window(fast_timing(), no_ports);
        choose_file_in_dialog(write_file(dir, "bad.txt", line + "\n"));
        window.set_path();
        // Shown exactly as written, the line's own line break kept.
        QCOMPARE(log_lines(window),
                 (QStringList{"Ключ " + QString::fromUtf8(line), " некорректен", "Файл не прошёл верификацию"}));
        const QString html = window.left_label->toHtml();
        // Neither an image element nor the bold weight may appear in the pane's HTML.
        QVERIFY2(!html.contains("<img") && !html.contains("font-weight:600"), qPrintable(html));
    }

    void a_refused_key_file_is_named_in_the_log_and_changes_nothing_data()
    {
        // Each row makes the second file one the loader refuses before any key is checked, with a
        // phrase the refusal message must contain.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a FIFO") << "fifo"
                                << "это не обычный файл";
        QTest::newRow("a device") << "device"
                                  << "это не обычный файл";
        QTest::newRow("too large") << "large"
                                   << "больше допустимых для файла ключей";
        QTest::newRow("not text") << "binary"
                                  << "это не текст в кодировке";
    }
    void a_refused_key_file_is_named_in_the_log_and_changes_nothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath("keys.txt");
        // A FIFO made with mkfifo, /dev/zero as the device, a file one byte over
        // key_file_max_bytes, and a file whose second line is not valid UTF-8.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "device")
            path = "/dev/zero";
        else if (kind == "large")
            QVERIFY(QFile(write_file(dir, "keys.txt", "5\n")).resize(key_file_max_bytes + 1));
        else if (kind == "binary")
            write_file(dir, "keys.txt", "5\n\xFF\xFE\n");
        // Fixes the locale codec at UTF-8, so the result does not depend on the environment's
        // locale.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        Window window(fast_timing(), no_ports);
        // A good file is loaded first, to show that the refusal leaves it in place.
        choose_file_in_dialog(write_file(dir, "good.txt", "1\n2\n"));
        window.set_path();
        choose_file_in_dialog(path);
        window.set_path();
        const QStringList log = log_lines(window);
        // Two lines: the good file's selection, then one refusal line naming the path and the
        // reason.
        QCOMPARE(log.size(), 2);
        QVERIFY2(log.last().startsWith("Файл " + path + " не загружен: ") && log.last().contains(reason),
                 qPrintable(log.last()));
        // The content, the pane and the keys all still hold the first file's 1 and 2.
        QCOMPARE(window.file_content, QStringLiteral("1\n2\n"));
        QCOMPARE(window.right_label->toPlainText(), QStringLiteral("1\n2\n"));
        QCOMPARE(window.link_state().lock()->mas_olva, std::optional<QList<int>>(QList<int>{1, 2}));
    }

    void a_byte_order_mark_is_pointed_out()
    {
        QTemporaryDir dir;
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        Window window(fast_timing(), no_ports);
        // A UTF-8 byte order mark before the first key.
        choose_file_in_dialog(write_file(dir, "bom.txt",
                                         "\xEF\xBB\xBF"
                                         "5\n6\n"));
        window.set_path();
        const QStringList log = log_lines(window);
        QCOMPARE(log.size(), 4);
        // The mark stays part of the first key, which is rejected as written. A line pointing at
        // the mark comes before the verdict.
        QCOMPARE(log.at(0), QStringLiteral("Ключ \uFEFF5"));
        QCOMPARE(log.at(1), QStringLiteral(" некорректен"));
        QVERIFY2(log.at(2).contains("метки порядка байтов"), qPrintable(log.at(2)));
        QCOMPARE(log.at(3), QStringLiteral("Файл не прошёл верификацию"));
    }

    void the_key_check_follows_the_chip_identified_when_the_dialog_closes()
    {
        QTemporaryDir dir;
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::olva);
        Window window(fast_timing(), scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-140 (OLVA)", 5000);
        const QString path = write_file(dir, "keys.txt", "64\n");
        on_next_modal<QFileDialog>([&](QFileDialog* dialog) {
            // While the dialog is open a KIRN chip replaces the OLVA one.
            programmer.set_chip(sim::ChipKind::kirn);
            // The dialog stays open until the monitor has reported the new chip.
            QTRY_VERIFY_WITH_TIMEOUT(window.link_state().lock()->kirn_flag, 5000);
            auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name_box);
            name_box->setText(path);
            QTest::keyClick(name_box, Qt::Key_Return);
        });
        window.set_path();
        // 64 passes the OLVA check; the KIRN check applies.
        QCOMPARE(log_lines(window), (QStringList{"Ключ находится не в диапазоне", "Файл не прошёл верификацию"}));
    }

    void the_port_choice_from_the_menu_records_a_confirmed_port()
    {
        sim::VirtualProgrammer first;
        sim::VirtualProgrammer second;
        second.set_chip(sim::ChipKind::olva);
        // Two programmers, and only the second has a chip.
        Window window(fast_timing(), scan_of({&first, &second}));
        const QString second_port = QString::fromStdString(second.port_path());
        // The monitor's own question at start is declined.
        on_next_modal<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
        // Both scanned ports have been recorded.
        QTRY_COMPARE_WITH_TIMEOUT(window.link_state().lock()->com.size(), 2, 5000);
        QTest::qWait(100);
        // Cleared here. After a confirmed choice it is expected to be set again.
        window.link_state().lock()->read_coms = false;
        QStringList offered;
        on_next_modal<QInputDialog>([&](QInputDialog* dialog) {
            offered = dialog->comboBoxItems();
            dialog->setTextValue(second_port);
            dialog->accept();
        });
        window.vybor_com_func();
        // The dialog offers the scanned ports in scan order.
        QCOMPARE(offered, (QStringList{QString::fromStdString(first.port_path()), second_port}));
        {
            auto f = window.link_state().lock();
            QCOMPARE(f->item, second_port);
            QVERIFY(f->item_flag);
            QVERIFY(f->read_coms);
        }
        // The monitor then identifies the OLVA chip on the chosen port.
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-140 (OLVA)", 5000);
    }

    void closing_the_window_ends_every_wait_of_the_monitor_data()
    {
        // Each row names a wait the monitor may be in when the window closes.
        QTest::addColumn<QString>("wait");
        QTest::newRow("rescan interval") << "rescan";
        QTest::newRow("settle after opening") << "settle";
        QTest::newRow("read timeout") << "read";
        QTest::newRow("pause") << "pause";
        QTest::newRow("pause held by a command") << "held";
    }
    void closing_the_window_ends_every_wait_of_the_monitor()
    {
        QFETCH(QString, wait);
        sim::VirtualProgrammer programmer;
        Timing timing = fast_timing();
        // Each wait is far longer than the monitor may take to end.
        timing.monitor_join_bound = 1500;
        // Only the wait under test is made a minute long; the others keep their fast_timing
        // values.
        if (wait == "rescan")
            timing.rescan_interval = 60000;
        if (wait == "settle")
            timing.settle_wait = 60000;
        if (wait == "read") {
            programmer.set_chip(sim::ChipKind::none);
            timing.port_read_timeout = 60000;
        }
        if (wait == "pause" || wait == "held")
            timing.pause_kirn = 60000;
        // The rescan row has no port, so the monitor can only be waiting between scans.
        Window window(timing, wait == "rescan" ? autentificate::PortScan(no_ports) : scan_of({&programmer}));
        if (wait == "rescan")
            QTRY_VERIFY_WITH_TIMEOUT(!window.prog->isEnabled(), 5000);
        else if (wait == "settle")
            QTRY_VERIFY_WITH_TIMEOUT(!window.link_state().lock()->serport.isEmpty(), 5000); // then the gate settles
        else if (wait == "read")
            QVERIFY(programmer.wait_for_received(2, std::chrono::seconds(5)));
        else
            QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-220 (KIRN)", 5000);
        // Holds the port as a command would, with the long KIRN pause set.
        if (wait == "held")
            QVERIFY(take_port(window.link_state(), 1000));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(window.stop_monitor());
        // stop_monitor must return within the 1500 ms bound, far short of the minute-long wait.
        QVERIFY(elapsed.elapsed() < timing.monitor_join_bound);
        QVERIFY(!window.thread->isRunning());
        if (wait == "held")
            release_port(window.link_state());
    }

    void the_burn_asks_first_and_no_sends_nothing()
    {
        QTemporaryDir dir;
        sim::VirtualProgrammer programmer;
        Window window(fast_timing(), scan_of({&programmer}));
        // Burning needs the KIRN chip identified and the action enabled.
        QTRY_VERIFY_WITH_TIMEOUT(window.burn->isEnabled() && window.link_state().lock()->kirn_flag, 5000);
        choose_file_in_dialog(write_file(dir, "k.txt", "1\n2\n"));
        window.set_path();
        QString title;
        QString text;
        on_next_modal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::No)->click();
        });
        // Only bytes sent from here on are checked.
        programmer.clear_received();
        window.choice();
        QCOMPARE(title, QStringLiteral("Прожиг микросхемы         "));
        QCOMPARE(text, QStringLiteral("Вы уверены?"));
        const auto wire = programmer.received_bytes();
        // Answering No sends no burn command.
        QVERIFY(std::none_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b == codes::kirn_burn; }));

        on_next_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        window.choice();
        QTRY_VERIFY_WITH_TIMEOUT(log_lines(window).contains("Микросхема KIRN запрограммирована"), 5000);
        // With Yes, the keys 1 and 2 from the file reach the chip, and the bar shows 100.
        QCOMPARE(programmer.last_burnt_keys(), (std::vector<std::uint8_t>{1, 2}));
        QCOMPARE(window.progress_bar->value(), 100);
    }

    void ctrl_f12_opens_the_board_override()
    {
        sim::VirtualProgrammer programmer;
        Window window(fast_timing(), scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-220 (KIRN)", 5000);
        QStringList items;
        on_next_modal<QInputDialog>([&](QInputDialog* dialog) {
            items = dialog->comboBoxItems();
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Message"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Choose required board:"));
            dialog->accept(); // the preselected "VX-310"
        });
        // The shortcut needs the window to be active before it fires.
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_F12, Qt::ControlModifier);
        QTRY_COMPARE(items, (QStringList{"VX-310", "VX-220 (KIRN)", "VX-140 (OLVA)"}));
        // Choosing VX-310 only logs that it is unavailable, empties the label and clears both
        // identification overrides.
        QCOMPARE(log_lines(window), QStringList{"Недоступна в текущей версии"});
        QCOMPARE(window.label->text(), QString());
        {
            auto f = window.link_state().lock();
            QVERIFY(!f->merkan_olva_iden && !f->merkan_kirn_iden);
        }
        // The label the override set stays until the monitor next sets it, even
        // to the very text the monitor showed before.
        QTRY_COMPARE_WITH_TIMEOUT(window.label->text(), QStringLiteral("VX-220 (KIRN)"), 5000);
        on_next_modal<QInputDialog>([](QInputDialog* dialog) {
            dialog->setTextValue("VX-140 (OLVA)");
            dialog->accept();
        });
        // Calling on_open directly shows the same board dialog.
        window.on_open();
        // Picking OLVA sets the label at once.
        QCOMPARE(window.label->text(), QStringLiteral("VX-140 (OLVA)"));
        programmer.clear_received();
        QTRY_VERIFY_WITH_TIMEOUT(!programmer.received_bytes().empty(), 5000);
        // The next traffic the programmer receives starts with the OLVA identification command.
        QCOMPARE(programmer.received_bytes().front(), codes::identify_olva);
        // Cancelling changes nothing.
        on_next_modal<QInputDialog>([](QInputDialog* dialog) {
            dialog->setTextValue("VX-220 (KIRN)");
            dialog->reject();
        });
        window.on_open();
        // The OLVA override from before stays, and nothing new is logged.
        QVERIFY(window.link_state().lock()->merkan_olva_iden);
        QCOMPARE(log_lines(window).size(), 1);
    }

    void the_description_opens_the_page_of_the_chip_identified_last()
    {
        UrlRecorder recorder;
        // Routes https URLs to the recorder instead of the desktop.
        QDesktopServices::setUrlHandler("https", &recorder, "open");
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        Window window(fast_timing(), scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.prog->isEnabled(), 5000);
        // No chip has been identified yet, so no page opens.
        window.description();
        QVERIFY(recorder.opened.isEmpty());
        programmer.set_chip(sim::ChipKind::kirn);
        QTRY_VERIFY_WITH_TIMEOUT(window.label && window.label->text() == "VX-220 (KIRN)", 5000);
        programmer.set_chip(sim::ChipKind::none);
        QTRY_VERIFY_WITH_TIMEOUT(!window.burn->isEnabled(), 5000);
        // The chip is gone, yet the description still opens the page of KIRN, the chip identified
        // last.
        window.description();
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.first().path(), QStringLiteral("/products/tulo/art/1606"));
        QCOMPARE(recorder.opened.first().scheme(), QStringLiteral("https"));
        // Removes the handler so later tests do not use this recorder.
        QDesktopServices::unsetUrlHandler("https");
    }

    void the_update_command_without_a_port_says_why_and_changes_nothing()
    {
        Window window(fast_timing(), no_ports);
        // Waits for the monitor's first report, with no port found.
        QTRY_VERIFY_WITH_TIMEOUT(!window.prog->isEnabled(), 5000);
        // A value the command must leave alone.
        window.progress_bar->setValue(42);
        window.update_func();
        QCOMPARE(log_lines(window), QStringList{"Команда «Обновить ПО» прервана: порт программатора ещё не выбран"});
        QCOMPARE(window.progress_bar->value(), 42);
        // The command does not leave the port held.
        QVERIFY(!window.link_state().lock()->held);
    }

    void closing_the_window_interrupts_a_repeating_version_gate()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_silent(true);
        Timing timing = fast_timing();
        timing.gate_read_timeout = 1000; // each silent attempt takes seven of these
        timing.monitor_join_bound = 900; // less than one attempt: only an interrupted read ends in time
        Window window(timing, scan_of({&programmer}));
        // The first byte received shows the monitor has reached the programmer's port.
        QVERIFY(programmer.wait_for_received(1, std::chrono::seconds(3)));
        QTest::qWait(timing.settle_wait + 100); // into the gate's reads
        QVERIFY(window.stop_monitor());
        QVERIFY(!window.thread->isRunning());
    }

    void closing_the_window_stops_the_monitor()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::none);
        Window window(fast_timing(), scan_of({&programmer}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.prog->isEnabled(), 5000);
        QVERIFY(window.thread->isRunning());
        window.close();
        QVERIFY(!window.thread->isRunning());
        QVERIFY(window.link_state().lock()->monitor_ended);
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
