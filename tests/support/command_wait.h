// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTest>

#include "app/window.h"
#include "fast_timing.h"
#include "firmware_files.h"
#include "modal_driver.h"
#include "monitor/link_state.h"
#include "protocol/codes.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

// One wait of a window's device command, reached on the virtual programmer,
// with every bound of the command made `long_ms` long, far longer than
// closing the window may take. The rows name the waits:
//   port     the version display waits for the port, which the monitor holds
//            through a read of `long_ms`
//   y o k v  the RAM load's and the burns' acknowledgements, never sent
//   a        the firmware update's acknowledgement, never sent
//   report   the version display's reads of a silent programmer
//   avrdude  avrdude writing a large image to the programmer
class CommandWait {
public:
    CommandWait(QString name, int long_ms) : name_(std::move(name)), long_ms_(long_ms)
    {
        programmer_.set_chip(kirn() ? sim::ChipKind::kirn : sim::ChipKind::olva);
    }

    static void add_rows()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("the port") << "port";
        QTest::newRow("y of the RAM load") << "y";
        QTest::newRow("o of a KIRN burn") << "o";
        QTest::newRow("k of an OLVA burn") << "k";
        QTest::newRow("v of an OLVA burn") << "v";
        QTest::newRow("a of the firmware update") << "a";
        QTest::newRow("the version display's reads") << "report";
        QTest::newRow("avrdude running") << "avrdude";
    }

    const QString& name() const { return name_; }
    bool needs_avrdude() const { return name_ == "avrdude"; }
    static bool avrdude_installed() { return QFile::exists("/usr/bin/avrdude"); }
    QString chip_label() const { return kirn() ? "VX-220 (KIRN)" : "VX-140 (OLVA)"; }
    sim::VirtualProgrammer& programmer() { return programmer_; }
    autentificate::PortScan scan() { return scan_of({&programmer_}); }

    Timing timing() const
    {
        Timing timing = fast_timing();
        timing.take_port_bound = long_ms_;
        timing.reply_bound = long_ms_;
        timing.tool_run_bound = long_ms_;
        timing.pause_olva = long_ms_;
        timing.pause_kirn = long_ms_;
        if (name_ == "port" || name_ == "report")
            timing.port_read_timeout = long_ms_;
        if (name_ == "port")
            timing.pause_kirn = 50; // the monitor soon asks again, and waits for the answer
        return timing;
    }

    // Once the window has identified the chip: readies the programmer, the
    // window and the working directory for the command. False when it could not.
    bool prepare(Window& window)
    {
        if (needs_avrdude()) {
            if (!work_.ready() || !work_.provide_tool_files(intel_hex(QByteArray(48 * 1024, '\x3C'))))
                return false;
            // A programmer slow to answer each of avrdude's frames: writing the
            // image then takes longer than `long_ms`.
            programmer_.set_reply_delay(std::chrono::milliseconds(20));
        }
        window.file_content = QStringLiteral("5\n");
        {
            auto f = window.link_state().lock();
            f->mas = QList<int>{5};
            f->mas_olva = QList<int>{5};
        }
        if (name_ == "port") {
            // The monitor keeps the port through a read phase of `long_ms`.
            programmer_.set_silent(true);
            QTest::qWait(300);
            return window.link_state().lock()->com_en;
        }
        if (name_ == "report") {
            // Silent from now on: each report byte is a read of `long_ms`.
            programmer_.set_silent(true);
            programmer_.clear_received();
        } else if (name_ != "avrdude") {
            programmer_.withhold_reply_to(withheld());
        }
        return true;
    }

    // Runs the command; returns when it has ended.
    void run(Window& window)
    {
        started_.start();
        if (name_ == "port" || name_ == "report") {
            window.version();
        } else if (name_ == "y") {
            window.insert_configuration();
        } else if (name_ == "a" || name_ == "avrdude") {
            window.update_func();
        } else {
            on_next_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
            window.choice();
        }
    }

    // Whether the command has reached its wait.
    bool waiting() const
    {
        if (name_ == "port")
            return started_.isValid() && started_.elapsed() > 300;
        const std::vector<std::uint8_t> bytes = programmer_.received_bytes();
        if (name_ == "avrdude") {
            // avrdude has the port once the programmer's bootloader answers its first frames.
            return std::count(bytes.begin(), bytes.end(), std::uint8_t(0x20)) > 20;
        }
        const std::uint8_t awaited = name_ == "report" ? codes::version_request : withheld();
        return std::find(bytes.begin(), bytes.end(), awaited) != bytes.end();
    }

private:
    bool kirn() const { return name_ == "o" || name_ == "port"; }
    std::uint8_t withheld() const
    {
        if (name_ == "y")
            return codes::ram_load;
        if (name_ == "o")
            return codes::kirn_burn;
        if (name_ == "k")
            return codes::olva_burn;
        if (name_ == "v")
            return codes::switch_vector;
        return codes::firmware_update;
    }

    const QString name_;
    const int long_ms_;
    sim::VirtualProgrammer programmer_;
    WorkDir work_;
    QElapsedTimer started_;
};
