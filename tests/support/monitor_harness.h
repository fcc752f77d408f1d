// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QThread>

#include "link/timing.h"
#include "monitor/autentificate.h"
#include "monitor/link_state.h"

// Runs the monitor on its own thread, as the window does, and records what it
// shows in the order it arrives on the test's thread.
class MonitorHarness : public QObject {
public:
    MonitorHarness(Timing timing, std::function<PortScanResult()> scan)
        : scan_(std::move(scan)), monitor_(link_, timing, [this] {
              ++scans_;
              return scan_();
          })
    {
        monitor_.moveToThread(&thread_);
        connect(&monitor_, &autentificate::con_right_label, this, [this](const QString& t) {
            chip_label = t;
            events << "chip:" + t;
        });
        connect(&monitor_, &autentificate::con_left_label, this, [this](const QString& t) {
            status = t;
            events << "status:" + t;
        });
        connect(&monitor_, &autentificate::chose_com, this, [this](const QStringList& ports) {
            choice_requests << ports;
            events << "chose_com";
        });
        connect(&monitor_, &autentificate::progress, this, [this](int v) {
            progress = v;
            progress_values << v;
        });
        connect(&monitor_, &autentificate::log_line, this, [this](const QString& t) { log << t; });
        connect(&monitor_, &autentificate::action_enabled, this, [this](int action, bool on) {
            const auto a = static_cast<DeviceAction>(action);
            enabled[a] = on;
            events << QStringLiteral("%1:%2").arg(static_cast<int>(a)).arg(on ? "on" : "off");
        });
        connect(&monitor_, &autentificate::ended, this, [this] { ended = true; });
        connect(&thread_, &QThread::started, &monitor_, &autentificate::run);
        for (DeviceAction a : {DeviceAction::prog, DeviceAction::versia, DeviceAction::burn, DeviceAction::prin2_5V,
                               DeviceAction::prin0V})
            enabled[a] = true;
    }
    ~MonitorHarness() override { stop(); }

    void start() { thread_.start(); }
    // Starts the monitor and waits, within the bound, until the chip label
    // reads `label`; most tests begin once the chip has been identified.
    bool start_until_label(const QString& label, int bound_ms = 5000)
    {
        start();
        return QTest::qWaitFor([&] { return chip_label == label; }, bound_ms);
    }
    void stop()
    {
        if (!thread_.isRunning())
            return;
        link_.request_stop();
        thread_.quit();
        thread_.wait();
        // Read under the lock the monitor released last, so that what it did
        // is ordered before this object goes away.
        ended_cleanly_ = link_.monitor_ended();
    }
    bool ended_cleanly() const { return ended_cleanly_; }

    LinkState& link() { return link_; }
    int scans() const { return scans_; }
    bool all_device_actions(bool on) const
    {
        for (const auto& [action, state] : enabled)
            if (state != on)
                return false;
        return true;
    }

    // Marks the events seen so far; identified_again() then tells whether the
    // monitor has since opened a fresh connection and had a chip's answer on it
    // (the status goes to "Идентификация..." and back to empty).
    void mark() { mark_ = events.size(); }
    bool identified_again() const
    {
        const QStringList since = events.mid(mark_);
        const int opened = since.indexOf(QStringLiteral("status:Идентификация..."));
        return opened >= 0 && since.indexOf(QStringLiteral("status:"), opened + 1) > opened;
    }

    QString chip_label;
    QString status;
    QList<QStringList> choice_requests;
    QList<int> progress_values;
    int progress = -1;
    QStringList log;
    QStringList events;
    std::map<DeviceAction, bool> enabled;
    bool ended = false;

private:
    std::function<PortScanResult()> scan_;
    std::atomic<int> scans_{0};
    bool ended_cleanly_ = false;
    int mark_ = 0;
    LinkState link_;
    autentificate monitor_;
    QThread thread_;
};
