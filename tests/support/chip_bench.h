// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

#include <QTest>

#include "fast_timing.h"
#include "monitor_harness.h"
#include "recording_output.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

inline bool monitor_owns_port(LinkState& link)
{
    auto f = link.lock();
    return f->com_en && !f->held;
}

inline bool monitor_pausing(LinkState& link)
{
    auto f = link.lock();
    return !f->com_en && !f->held;
}

// What the programmer received apart from the monitor's identification requests,
// once at least `count` such bytes have arrived.
inline std::vector<std::uint8_t> command_bytes(const sim::VirtualProgrammer& programmer, std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    (void)QTest::qWaitFor(
        [&] {
            bytes.clear();
            for (std::uint8_t b : programmer.received_bytes())
                if (b != 169)
                    bytes.push_back(b);
            return bytes.size() >= count;
        },
        3000);
    return bytes;
}

// A monitor that runs against one virtual programmer and has identified its chip.
struct ChipBench {
    explicit ChipBench(sim::ChipKind chip = sim::ChipKind::olva) : monitor(fast_timing(), scan_of({&programmer}))
    {
        programmer.set_chip(chip);
        monitor.start();
    }
    bool ready()
    {
        if (!QTest::qWaitFor([&] { return !monitor.chip_label.isEmpty(); }, 5000))
            return false;
        // A programmer slow to answer keeps the monitor's own turns long enough
        // to observe (the gate, with its shorter timeout, has passed by now).
        programmer.set_reply_delay(std::chrono::milliseconds(120));
        return true;
    }
    bool pausing()
    {
        return QTest::qWaitFor([&] { return monitor_pausing(link()); }, 5000);
    }
    LinkState& link() { return monitor.link(); }

    sim::VirtualProgrammer programmer;
    MonitorHarness monitor;
    RecordingOutput out;
};
