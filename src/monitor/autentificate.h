// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSet>
#include <QStringList>

#include "link/port_scan.h"
#include "link/timing.h"
#include "monitor/chip_work_watch.h"
#include "monitor/device_action.h"
#include "monitor/shown_state.h"
#include "protocol/burn.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"

class DiagnosticSink;
class LinkState;

// The monitor: finds the programmer's port, passes the version gate once and
// identifies the chip again and again, lending the port to operator commands
// during its pauses. It never touches a widget: everything it shows leaves as
// a signal, delivered queued and in order to the window, and only when it
// changes what the window shows.
class autentificate : public QObject {
    Q_OBJECT
public:
    using PortScan = std::function<PortScanResult()>;

    // `diagnostics`: where its diagnostic lines go (standard output when none is given).
    autentificate(LinkState& link, Timing timing, PortScan scan, DiagnosticSink* diagnostics = nullptr,
                  QObject* parent = nullptr);
    ~autentificate() override;

    // Where the version report and the end of each burn it follows are told;
    // set before the monitor's thread starts. None: nothing is told.
    void watch_chip_work(ChipWorkWatch* watch) { watch_ = watch; }

public slots:
    void run();

signals:
    void con_right_label(const QString& text);
    void con_left_label(const QString& text);
    void chose_com(const QStringList& ports);
    void progress(int value);
    void log_line(const QString& text);
    // `action` is a DeviceAction. A plain int crosses threads as Qt's own
    // type, copied inside Qt, so no copy made by our code travels unseen
    // through Qt's event queue.
    void action_enabled(int action, bool enabled);
    void ended();

private:
    // What the flows the monitor runs (the gate, the opening of its
    // connection) show: log lines and bar values leave as its signals.
    class Output : public CommandOutput {
    public:
        Output(autentificate& monitor, DiagnosticSink& diagnostics) : monitor_(monitor), diagnostics_(diagnostics) {}
        void append_log(const QString& line) override { monitor_.gate_log(line); }
        void set_progress(int value) override { monitor_.show_progress(value); }
        void diagnostic(const QString& line) override { diagnostics_.diagnostic(line); }

    private:
        autentificate& monitor_;
        DiagnosticSink& diagnostics_;
    };

    enum class PassEnd { next_pass, monitor_ended };
    enum class GateEnd { passed, retry_after_scan, monitor_ended };
    enum class ChipKind { olva, kirn };

    PassEnd pass();
    void report_ram_load_completion();
    void scan_ports();
    void explain_port_problems(const PortScanResult& scan);
    GateEnd pass_version_gate();
    bool send_identification();
    void read_phase();
    // Returns whether reading goes on.
    bool dispatch(std::uint8_t byte);
    void on_chip_present(ChipKind kind);
    void on_burn_complete(const QString& line);
    void abandon_burn(const QString& line, WorkEnd end);
    void on_no_answer();
    void pause(int ms);

    void set_action(DeviceAction action, bool enabled);
    void set_device_actions(bool enabled);
    void set_programming_actions(bool enabled);
    void show_status(const QString& text);
    void show_chip_label(const QString& text);
    void show_progress(int value);
    void empty_labels();
    void gate_log(const QString& line);

    void diagnostic(const QString& line) { output_.diagnostic(line); }

    LinkState& link_;
    const Timing timing_;
    PortScan scan_;
    std::unique_ptr<DiagnosticSink> own_diagnostics_; // when none was given
    Output output_;
    const FlowContext context_;
    bool version_flag_ = true;
    bool com_flag_ = true;
    BurnProgress burn_progress_; // `num`: carried from burn to burn until a completion byte
    // A burn command handed the port back open and its completion byte has not come yet.
    bool following_burn_ = false;
    ShownState shown_;
    ChipWorkWatch* watch_ = nullptr;
    QSet<QString> announced_port_problems_;
    QString last_gate_line_;
};
