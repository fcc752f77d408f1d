#pragma once

#include <functional>

#include <QObject>
#include <QStringList>

#include "link/timing.h"
#include "monitor/device_action.h"

class LinkState;

// The monitor: finds the programmer's port, passes the version gate once and
// identifies the chip again and again, lending the port to operator commands
// during its pauses. It never touches a widget: everything it shows leaves as
// a signal, delivered queued and in order to the window.
class autentificate : public QObject {
    Q_OBJECT
public:
    using PortScan = std::function<QStringList()>;

    autentificate(LinkState& link, Timing timing, PortScan scan, QObject* parent = nullptr);

public slots:
    void run();

signals:
    void con_right_label(const QString& text);
    void con_left_label(const QString& text);
    void chose_com(const QStringList& ports);
    void progress(int value);
    void log_line(const QString& text);
    void action_enabled(DeviceAction action, bool enabled);
    void ended();

private:
    enum class PassEnd { next_pass, monitor_ended };
    enum class ChipKind { olva, kirn };

    PassEnd pass();
    void report_ram_load_completion();
    void scan_ports();
    PassEnd pass_version_gate();
    bool send_identification();
    void read_phase();
    // Returns whether reading goes on.
    bool dispatch(std::uint8_t byte);
    void on_chip_present(ChipKind kind);
    void on_no_answer();
    void pause(int ms);

    void set_device_actions(bool enabled);
    void set_programming_actions(bool enabled);
    void empty_labels();

    LinkState& link_;
    const Timing timing_;
    PortScan scan_;
    bool version_flag_ = true;
    bool com_flag_ = true;
    double num_ = 0;
};
