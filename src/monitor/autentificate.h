#pragma once

#include <functional>

#include <QObject>
#include <QSet>
#include <QStringList>

#include "link/port_scan.h"
#include "link/timing.h"
#include "monitor/device_action.h"
#include "monitor/identification.h"
#include "monitor/shown_state.h"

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

    autentificate(LinkState& link, Timing timing, PortScan scan, QObject* parent = nullptr);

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
    void abandon_burn(const QString& line);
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

    LinkState& link_;
    const Timing timing_;
    PortScan scan_;
    bool version_flag_ = true;
    bool com_flag_ = true;
    double num_ = 0;
    // A burn command handed the port back open and its completion byte has not come yet.
    bool following_burn_ = false;
    ShownState shown_;
    QSet<QString> announced_port_problems_;
    QString last_gate_line_;
};
