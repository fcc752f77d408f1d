// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QUrl>

#include <QMainWindow>

#include "link/timing.h"
#include "monitor/autentificate.h"
#include "programming/key_check.h"
#include "protocol/command_output.h"
#include "protocol/version_gate.h"

class CommandRunner;
class LinkState;
class QAction;
class QLabel;
class QProgressBar;
class QShortcut;
class QTextBrowser;
class QThread;
class UiTrace;
class WindowRecord;

// The main window: menus, panes, progress bar and status bar, and one handler
// per operator command. Handlers stay short and call into the core.
class Window : public QMainWindow, private CommandOutput {
    Q_OBJECT
public:
    // `record`: where the burns and RAM loads are recorded (--record), outliving
    // the window; none records nothing.
    explicit Window(Timing timing = Timing(), autentificate::PortScan scan = nullptr, WindowRecord* record = nullptr,
                    QWidget* parent = nullptr);
    ~Window() override;

    LinkState& link_state() { return *link_; }
    const Timing& timing() const { return timing_; }
    // Asks the monitor to stop and joins its thread; safe to call twice.
    // Returns whether the monitor ended on its own within its bound.
    bool stop_monitor();
    GateVerdict first_version();
    std::optional<bool> verify_file_KIRN(const QUrl& url);
    std::optional<bool> verify_file_OLVA(const QUrl& url);

    QString file_content;
    QThread* thread = nullptr;
    QAction* load_file = nullptr;
    QAction* prog = nullptr;
    QAction* burn = nullptr;
    QAction* vybor_com = nullptr;
    QAction* prin2_5V = nullptr;
    QAction* prin0V = nullptr;
    QAction* versia = nullptr;
    QAction* descr = nullptr;
    QAction* update = nullptr;
    QProgressBar* progress_bar = nullptr;
    QTextBrowser* left_label = nullptr;
    QTextBrowser* right_label = nullptr;
    autentificate* monitor = nullptr;
    QShortcut* shortcut = nullptr;
    QLabel* label = nullptr;

public slots:
    void renew_label(const QString& text);
    void renew_left_label(const QString& text);
    void required_com(const QStringList& ports);

    void set_path();
    void insert_configuration();
    void choice();
    void vybor_com_func();
    void prin2_5_func();
    void prin0_func();
    void version();
    void description();
    void update_func();
    void on_open();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initUI();
    void size_from_primary_screen();
    void build_menus();
    void add_panels();
    void start_monitor(autentificate::PortScan scan);
    void set_action_enabled(int action, bool enabled);
    void hurry_record();
    // A key check that tells the record which file the kind's keys now come from.
    std::optional<bool> verify_key_file_noting(const QUrl& url, KeyKind kind);
    void on_status_message_changed(const QString& message);
    // A device command's part after its dialogs: on a thread of its own while the window stays alive.
    void run_command(const std::function<void(CommandOutput& out)>& blocking);

    void append_log(const QString& line) override;
    void set_progress(int value) override;
    void diagnostic(const QString& line) override;

    const Timing timing_;
    StreamDiagnostics diagnostics_{stdout};
    std::unique_ptr<LinkState> link_;
    std::unique_ptr<autentificate> monitor_owner_;
    std::unique_ptr<UiTrace> trace_;
    WindowRecord* const record_;
    CommandRunner* runner_ = nullptr;
    QString status_shown_;        // what renew_left_label showed last
    bool showing_status_ = false; // renew_left_label is changing the message itself
};
