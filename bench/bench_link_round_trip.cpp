// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the serial layer is against the virtual programmer: one-byte
// request/reply round trips, and the OLVA burn's 370 switch bytes written one
// write each, on the connection the calling thread uses directly.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/serial_link.h"
#include "protocol/codes.h"
#include "virtual_programmer.h"

namespace {
// Takes a copy and sorts it. With an even count it takes the upper middle value: for 2000 values,
// index 1000 of the sorted copy. An empty vector would be indexed out of range.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    sim::VirtualProgrammer programmer;
    // A KIRN chip makes the identify request answer kirn_present, which the loop requires on every
    // trip.
    programmer.set_chip(sim::ChipKind::kirn);
    SerialLink link;
    link.open(QString::fromStdString(programmer.port_path()), link_baud_rate, 2000);

    constexpr int round_trips = 2000;
    std::vector<double> micros;
    micros.reserve(round_trips);
    QElapsedTimer total;
    total.start();
    // Each trip is timed alone for the median and slowest. The whole loop is timed for the rate,
    // which therefore includes the bookkeeping between trips.
    for (int i = 0; i < round_trips; ++i) {
        QElapsedTimer one;
        one.start();
        link.write_byte(codes::identify);
        if (link.read() != codes::kirn_present) {
            std::fprintf(stderr, "no answer at round trip %d\n", i);
            return 1;
        }
        micros.push_back(one.nsecsElapsed() / 1000.0);
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    std::printf("identification round trip: median %.1f us, slowest %.1f us, %.0f per second (%d trips)\n",
                median(micros), *std::max_element(micros.begin(), micros.end()), round_trips / seconds, round_trips);

    constexpr int vectors = 20;
    std::vector<double> millis;
    for (int v = 0; v < vectors; ++v) {
        QElapsedTimer one;
        one.start();
        // The bytes alternate 0 and 1 and no reply is read, so only the writes are timed.
        for (int i = 0; i < 370; ++i)
            link.write_byte(static_cast<std::uint8_t>(i & 1));
        millis.push_back(one.nsecsElapsed() / 1e6);
    }
    std::printf("370 switch bytes, one write each: median %.2f ms, slowest %.2f ms (%d runs)\n", median(millis),
                *std::max_element(millis.begin(), millis.end()), vectors);
    link.close();
    return 0;
}
