// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/production_line.h"

#include <QThread>

#include "production/lane.h"
#include "production/port_outcome.h"
#include "record/record.h"

ProductionLine::ProductionLine(Setup setup, LaneEvents events, std::function<void()> lane_ended)
    : setup_(std::move(setup)), events_(std::move(events)), lane_ended_(std::move(lane_ended))
{
    for (const QString& port : setup_.ports)
        lanes_.push_back(std::make_unique<Lane>(port));
}

ProductionLine::~ProductionLine()
{
    // The record may be gone by now: only the lanes are told, and a face
    // that stops a line early calls stop_now() itself.
    for (const auto& lane : lanes_)
        lane->stop_now();
    join();
}

void ProductionLine::start()
{
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        ProductionLane::Setup lane_setup;
        lane_setup.port = setup_.ports.at(static_cast<int>(i));
        lane_setup.kind = setup_.kind;
        lane_setup.keys = setup_.keys;
        lane_setup.timing = setup_.timing;
        lane_setup.record = setup_.record;
        lane_setup.identity = setup_.identity;
        lane_setup.diagnostics = setup_.diagnostics;
        lane_setup.trace = setup_.trace;
        lane_setup.quota = setup_.quota;
        lane_setup.stop_after_failures = setup_.stop_after_failures;
        Lane& lane_state = *lanes_[i];
        threads_.emplace_back(QThread::create([this, lane_setup, &lane_state] {
            ProductionLane lane(lane_setup, lane_state, [this](const LaneEvent& event) {
                if (event.kind == LaneEvent::Kind::result && event.reason == reason_name(PortReason::interrupted))
                    burn_interrupted_ = true;
                if (event.kind == LaneEvent::Kind::result && event.row_unfinished) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    unfinished_chips_ << (event.serial.isEmpty()
                                              ? event.port
                                              : QStringLiteral("%1 (programmer %2)").arg(event.port, event.serial));
                }
                if (events_)
                    events_(event);
                // The quota counts the whole line's chips: no lane takes another.
                if (event.kind == LaneEvent::Kind::quota_reached)
                    wind_down();
            });
            lane.run();
            if (lane_ended_)
                lane_ended_();
        }));
        threads_.back()->start();
    }
}

QStringList ProductionLine::wind_down()
{
    // Whether a burn is under way is decided with each lane's wind-down, so
    // that what a face says matches what the lanes then do.
    QStringList burning;
    for (const auto& lane : lanes_)
        if (lane->wind_down())
            burning << lane->port();
    return burning;
}

void ProductionLine::stop_now()
{
    for (const auto& lane : lanes_)
        lane->stop_now();
    // A lane waiting on a record that stopped answering hears the stop too:
    // its row is left as it stands.
    if (setup_.record)
        setup_.record->hurry(setup_.timing.record_stop_grace);
}

void ProductionLine::join()
{
    for (const auto& thread : threads_)
        thread->wait();
}

QStringList ProductionLine::resume(const QString& port)
{
    QStringList resumed;
    for (const auto& lane : lanes_)
        if ((port.isEmpty() || lane->port() == port) && lane->resume())
            resumed << lane->port();
    return resumed;
}

QStringList ProductionLine::held() const
{
    QStringList ports;
    for (const auto& lane : lanes_)
        if (lane->held())
            ports << lane->port();
    return ports;
}

QStringList ProductionLine::unfinished_chips() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unfinished_chips_;
}
