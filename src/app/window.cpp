// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>

#include "app/command_runner.h"
#include "app/port_choice_dialog.h"
#include "app/ui_trace.h"
#include "app/window_record.h"
#include "link/device_listing.h"
#include "link/diagnostics.h"
#include "link/link_error.h"
#include "link/port_scan.h"
#include "monitor/first_version.h"
#include "monitor/link_state.h"
#include "monitor/port_choice_command.h"
#include "programming/burn_command.h"
#include "programming/key_file_loader.h"
#include "programming/prin_command.h"
#include "programming/ram_load_command.h"
#include "service/board_override.h"
#include "service/description_pages.h"
#include "service/firmware_update_command.h"
#include "service/version_display_command.h"

// Members are built in declaration order, so diagnostics_ exists before runner_ is handed it, and
// trace_ is made here, which needs the QApplication to exist already.
Window::Window(Timing timing, autentificate::PortScan scan, WindowRecord* record, QWidget* parent)
    : QMainWindow(parent), timing_(timing), link_(std::make_unique<LinkState>()), trace_(UiTrace::from_environment()),
      record_(record), runner_(new CommandRunner(*this, diagnostics_))
{
    // The runner's own output reaches the panes directly; only the monitor's and the record's
    // output waits for a running command to end.
    connect(runner_, &CommandRunner::log_line, this, &Window::append_log);
    connect(runner_, &CommandRunner::progress, this, &Window::set_progress);
    if (record_)
        connect(record_, &WindowRecord::log_line, this,
                [this](const QString& line) { runner_->after_command([this, line] { append_log(line); }); });
    // The monitor's first step, the port's settle wait, is the longest part of
    // the start-up: it runs while the widgets are built and shown. What it
    // reports is queued for this thread's event loop, which runs only once the
    // window stands.
    start_monitor(scan ? std::move(scan) : autentificate::PortScan([listing = std::make_shared<DeviceListing>()] {
        // The default scan keeps one DeviceListing alive inside the lambda and reuses it on every
        // scan.
        return scan_ports_explained(*listing);
    }));
    // The widgets are built before show(), so the first expose the trace watches for already has
    // menus and panes.
    initUI();
    show();
    // Ctrl+F12 has no menu entry; it opens the board choice in on_open.
    shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F12")), this);
    connect(shortcut, &QShortcut::activated, this, &Window::on_open);
}

Window::~Window()
{
    // Joining here means the monitor thread no longer runs when monitor_owner_ and link_ are
    // destroyed after this body.
    stop_monitor();
}

void Window::initUI()
{
    size_from_primary_screen();
    setWindowTitle(QStringLiteral("Vostrel"));
    setWindowIcon(QIcon(QStringLiteral("Merkan.ico")));
    build_menus();
    // A blank placeholder on the status bar; the chip label renew_label manages is a separate,
    // permanent widget.
    statusBar()->addWidget(new QLabel(statusBar()));
    // Connected before any message is shown, so each change, including a menu's status tip,
    // reaches on_status_message_changed.
    connect(statusBar(), &QStatusBar::messageChanged, this, &Window::on_status_message_changed);
    add_panels();
}

void Window::size_from_primary_screen()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const int w = screen.width();
    const int h = screen.height();
    // On a 1920x1080 screen this gives 960x540; 4*w/8 equals w/2 in integer arithmetic, so the
    // window starts at its maximum size, and the minimum is 720x405.
    resize(4 * w / 8, 4 * h / 8);
    setMaximumSize(w / 2, h / 2);
    setMinimumSize(3 * w / 8, 3 * h / 8);
}

void Window::build_menus()
{
    // Each action is owned by the window, gets a shortcut only when keys is non-empty, and calls
    // the given member handler when triggered.
    const auto add = [this](QMenu* menu, const QString& text, const QString& keys, auto handler) {
        auto* action = new QAction(text, this);
        if (!keys.isEmpty())
            action->setShortcut(QKeySequence(keys));
        connect(action, &QAction::triggered, this, handler);
        menu->addAction(action);
        return action;
    };
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&Микросхема"));
    file_menu->addSeparator();
    load_file = add(file_menu, QStringLiteral("Загрузить файл"), QStringLiteral("F2"), &Window::set_path);
    prog = add(file_menu, QStringLiteral("Прошить"), QStringLiteral("F4"), &Window::insert_configuration);
    // The burn entry runs choice, which asks for confirmation before any device work.
    burn = add(file_menu, QStringLiteral("Прожечь"), QStringLiteral("Ctrl+F4"), &Window::choice);

    QMenu* konfiguration = menuBar()->addMenu(QStringLiteral("&Настройка"));
    konfiguration->addSeparator();
    vybor_com = add(konfiguration, QStringLiteral("Выбор СОМ-порта"), QString(), &Window::vybor_com_func);
    prin2_5V = add(konfiguration, QStringLiteral("Установить PRIN в 3,5 В (SOFT)"), QString(), &Window::prin2_5_func);
    prin0V = add(konfiguration, QStringLiteral("Установить PRIN в 0 В (HARD)"), QString(), &Window::prin0_func);

    QMenu* help_menu = menuBar()->addMenu(QStringLiteral("&Помощь"));
    help_menu->addSeparator();
    versia = add(help_menu, QStringLiteral("Версия программы"), QString(), &Window::version);
    descr = add(help_menu, QStringLiteral("Описание микросхемы"), QString(), &Window::description);
    update = add(help_menu, QStringLiteral("Обновить ПО"), QString(), &Window::update_func);
}

void Window::add_panels()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(10);
    // reset() leaves the bar showing no progress until the first value arrives.
    progress_bar = new QProgressBar(central);
    progress_bar->reset();
    column->addWidget(progress_bar);

    auto* panel = new QWidget(central);
    auto* grid = new QGridLayout(panel);
    const QFont pane_font(QStringLiteral("Iskoola Pota"), 11);
    // The left pane receives the log through append_log; the right pane shows the loaded key
    // file's text.
    left_label = new QTextBrowser(panel);
    left_label->setFont(pane_font);
    right_label = new QTextBrowser(panel);
    right_label->setFont(pane_font);
    grid->addWidget(left_label, 1, 0);
    grid->addWidget(right_label, 1, 1);
    column->addWidget(panel);
    setCentralWidget(central);
}

void Window::start_monitor(autentificate::PortScan scan)
{
    thread = new QThread(this);
    // The monitor is owned through a unique_ptr rather than a QObject parent, because moveToThread
    // refuses an object that has a parent.
    monitor_owner_ = std::make_unique<autentificate>(*link_, timing_, std::move(scan), &diagnostics_);
    monitor = monitor_owner_.get();
    // Set up while the monitor still lives on this thread, before it is moved.
    monitor->watch_chip_work(record_);
    monitor->moveToThread(thread);
    // While a command runs, what the monitor shows waits for its end, as it
    // did when the command held the window's thread.
    connect(monitor, &autentificate::con_right_label, this,
            [this](const QString& text) { runner_->after_command([this, text] { renew_label(text); }); });
    connect(monitor, &autentificate::con_left_label, this,
            [this](const QString& text) { runner_->after_command([this, text] { renew_left_label(text); }); });
    connect(monitor, &autentificate::chose_com, this,
            [this](const QStringList& ports) { runner_->after_command([this, ports] { required_com(ports); }); });
    connect(monitor, &autentificate::progress, this,
            [this](int value) { runner_->after_command([this, value] { set_progress(value); }); });
    connect(monitor, &autentificate::log_line, this,
            [this](const QString& line) { runner_->after_command([this, line] { append_log(line); }); });
    connect(monitor, &autentificate::action_enabled, this, [this](int action, bool enabled) {
        runner_->after_command([this, action, enabled] { set_action_enabled(action, enabled); });
    });
    // run starts on the monitor thread as soon as the thread starts.
    connect(thread, &QThread::started, monitor, &autentificate::run);
    thread->start();
}

bool Window::stop_monitor()
{
    // Reached when the monitor was never started or has already been joined, so a second call only
    // reports what the link state records.
    if (!thread || !thread->isRunning())
        return link_->monitor_ended();
    // The stop request comes first: it ends the monitor's waits, while quit only ends the thread's
    // event loop.
    link_->request_stop();
    thread->quit();
    // The wait is bounded by monitor_join_bound milliseconds; a late monitor is still joined
    // below, with no bound, before this returns.
    const bool joined = thread->wait(static_cast<unsigned long>(timing_.monitor_join_bound));
    if (!joined) {
        // Every wait of the monitor ends on the stop request, so this is a
        // fault worth a line; killing the thread instead could leave the lock
        // it holds taken for good and hang the exit it was meant to save.
        diagnostics_.diagnostic(
            QStringLiteral("Монитор не завершился за %1 мс; ожидаем его завершения").arg(timing_.monitor_join_bound));
        thread->wait();
    }
    // True only when the thread was joined within the bound and the link state says the monitor
    // ended.
    return joined && link_->monitor_ended();
}

void Window::hurry_record()
{
    // The monitor or a command may be waiting on a record whose server
    // stopped answering: the window closes within the record's grace.
    if (record_)
        record_->hurry(timing_.record_stop_grace);
}

void Window::closeEvent(QCloseEvent* event)
{
    // Hurrying the record first lets a monitor blocked on it return before stop_monitor starts its
    // bounded join.
    hurry_record();
    stop_monitor();
    event->accept();
}

GateVerdict Window::first_version()
{
    const FlowContext context{timing_, *this, link_->stop()};
    try {
        // The check runs on the calling thread and uses the link's stop token; a stop request
        // yields GateVerdict::none rather than an exception.
        return ::first_version(*link_, context).verdict;
    } catch (const StopRequested&) {
        return GateVerdict::none;
    }
}

void Window::renew_label(const QString& text)
{
    // The same text again changes nothing the operator sees; replacing the
    // label anyway re-lays-out the status bar at every identification.
    if (label && label->text() == text)
        return;
    // Traced only after the same-text check, so the trace holds one "label" line for each visible
    // change.
    if (trace_)
        trace_->record("label", text);
    if (label) {
        statusBar()->removeWidget(label);
        // deleteLater defers freeing the old label to the event loop instead of destroying it
        // inside this call.
        label->deleteLater();
    }
    label = new QLabel(text, statusBar());
    // A permanent widget sits at the right of the status bar and is not hidden by temporary
    // messages.
    statusBar()->addPermanentWidget(label);
}

void Window::renew_left_label(const QString& text)
{
    if (trace_)
        trace_->record("status", text);
    // status_shown_ and showing_status_ together let on_status_message_changed ignore the
    // messageChanged signals that clearMessage and showMessage emit here.
    status_shown_ = text;
    showing_status_ = true;
    statusBar()->clearMessage();
    statusBar()->showMessage(text);
    showing_status_ = false;
}

void Window::on_status_message_changed(const QString& message)
{
    // A menu hovered over replaces the message with its (empty) status tip;
    // the monitor must hear of it, or it would never show its text again.
    if (showing_status_ || message == status_shown_)
        return;
    // The counter is raised under the link lock; for example, if the monitor showed "X" and
    // hovering a menu sets "", the count goes up by one.
    ++link_->lock()->status_clears;
}

void Window::required_com(const QStringList& ports)
{
    const std::optional<QString> name = choose_port(this, ports);
    if (!name)
        return;
    // The guard stays alive until the end of the function, so the monitor sees item and item_flag
    // change together.
    auto f = link_->lock();
    f->item = *name;
    f->item_flag = true;
}

void Window::set_action_enabled(int action, bool enabled)
{
    // The int from the monitor's signal is cast back to DeviceAction; a value outside these five
    // cases enables or disables nothing.
    switch (static_cast<DeviceAction>(action)) {
    case DeviceAction::prog:
        prog->setEnabled(enabled);
        break;
    case DeviceAction::versia:
        versia->setEnabled(enabled);
        break;
    case DeviceAction::burn:
        burn->setEnabled(enabled);
        break;
    case DeviceAction::prin2_5V:
        prin2_5V->setEnabled(enabled);
        break;
    case DeviceAction::prin0V:
        prin0V->setEnabled(enabled);
        break;
    }
}

void Window::append_log(const QString& line)
{
    if (trace_)
        trace_->record("log", line);
    // Plain text, exactly as written: QTextBrowser::append would guess rich
    // text, show a key line holding markup as markup, and even load a file an
    // <img> in it names. A line's own line breaks start new paragraphs.
    QTextDocument* document = left_label->document();
    QScrollBar* scroll = left_label->verticalScrollBar();
    // Measured before inserting, so the view follows new lines only when the operator was already
    // at the bottom.
    const bool at_bottom = scroll->value() >= scroll->maximum();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // A new block is added only after existing text, so the first line does not start with an
    // empty paragraph.
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    if (at_bottom)
        scroll->setValue(scroll->maximum());
}

void Window::set_progress(int value)
{
    // Only actual changes are traced, so repeating the same value adds no "progress" line.
    if (trace_ && value != progress_bar->value())
        trace_->record("progress", QString::number(value));
    progress_bar->setValue(value);
}

void Window::diagnostic(const QString& line)
{
    // Diagnostics are written to stdout through the StreamDiagnostics member.
    diagnostics_.diagnostic(line);
}

void Window::set_path()
{
    const QUrl url = QFileDialog::getOpenFileUrl(this, QStringLiteral("config"), QUrl(),
                                                 QStringLiteral("Configuration Files (*.txt)"));
    KeyFileOrigin origin;
    const std::optional<QString> text = load_key_file(*link_, *this, url, &origin);
    // When no text comes back, file_content keeps the key text loaded earlier.
    if (!text)
        return;
    if (record_)
        record_->key_file_passed(origin);
    // Stored even when empty, but an empty text leaves the right pane and the log as they were.
    file_content = *text;
    if (text->isEmpty())
        return;
    // The pane shows the text as it is, one key per line: given the file as its
    // source, QTextBrowser would read a .txt file as HTML.
    right_label->clear();
    right_label->setPlainText(*text);
    // The log names the file by its decoded path.
    append_log(QStringLiteral("Выбран файл ") + url.path(QUrl::FullyDecoded));
}

std::optional<bool> Window::verify_file_KIRN(const QUrl& url)
{
    return verify_key_file_noting(url, KeyKind::kirn);
}

std::optional<bool> Window::verify_file_OLVA(const QUrl& url)
{
    return verify_key_file_noting(url, KeyKind::olva);
}

std::optional<bool> Window::verify_key_file_noting(const QUrl& url, KeyKind kind)
{
    KeyFileOrigin origin;
    const std::optional<bool> passed = verify_key_file(*link_, *this, url, kind, &origin);
    // value_or(false) tells the record only about a definite pass; both false and no answer are
    // skipped.
    if (record_ && passed.value_or(false))
        record_->key_file_passed(origin);
    return passed;
}

void Window::run_command(const std::function<void(CommandOutput& out)>& blocking)
{
    runner_->run(blocking);
}

void Window::insert_configuration()
{
    // A copy taken now goes to the command thread, so a file loaded while it runs does not change
    // the text it writes.
    const QString text = file_content;
    run_command([this, text](CommandOutput& out) { load_ram(*link_, timing_, out, text, record_); });
}

void Window::choice()
{
    bool kirn = false;
    // On the window thread, burn_may_ask decides whether to go on and sets kirn before any
    // question is asked.
    if (!burn_may_ask(*link_, *this, file_content, kirn))
        return;
    // The answer is passed along even when it is No; burn_answered decides what a refusal does.
    const bool confirmed = QMessageBox::question(this, QStringLiteral("Прожиг микросхемы         "),
                                                 QStringLiteral("Вы уверены?")) == QMessageBox::Yes;
    const QString text = file_content;
    run_command([this, text, kirn, confirmed](CommandOutput& out) {
        burn_answered(*link_, timing_, out, text, kirn, confirmed, record_);
    });
}

void Window::vybor_com_func()
{
    // lock() returns a temporary guard that is released at the end of this statement, so the
    // dialog opens without holding the link lock.
    const QStringList ports = link_->lock()->com;
    if (const std::optional<QString> name = choose_port(this, ports))
        run_command([this, port = *name](CommandOutput& out) { apply_port_choice(*link_, timing_, out, port); });
}

void Window::prin2_5_func()
{
    run_command([this](CommandOutput& out) { set_prin_level(*link_, timing_, out, PrinLevel::soft_3_5V); });
}

void Window::prin0_func()
{
    run_command([this](CommandOutput& out) { set_prin_level(*link_, timing_, out, PrinLevel::hard_0V); });
}

void Window::version()
{
    run_command([this](CommandOutput& out) { show_version_report(*link_, timing_, out); });
}
void Window::description()
{
    // Runs on the window thread, not through the runner, and opens pages with the desktop's URL
    // handler.
    open_description_pages(*link_, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

void Window::update_func()
{
    run_command([this](CommandOutput& out) { update_firmware(*link_, timing_, out); });
}

void Window::on_open()
{
    bool confirmed = false;
    const QString pick = QInputDialog::getItem(
        this, QStringLiteral("Message"), QStringLiteral("Choose required board:"), board_list(), 0, false, &confirmed);
    if (!confirmed || pick.isEmpty())
        return;
    // The label shows the pick at once; when the board choice reports a log line, the line is
    // logged and the label is replaced by its chip label.
    renew_label(pick);
    const BoardChoiceEffect effect = apply_board_choice(*link_, pick);
    if (!effect.log_line.isEmpty()) {
        append_log(effect.log_line);
        renew_label(effect.chip_label);
    }
}
