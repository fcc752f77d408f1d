// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_run.h"

#include <cstdio>

#include "production/production_line.h"
#include "station/lane_event_relay.h"

// setup_ is filled before line_setup takes the addresses of its keys and identity, so these
// pointers stay valid for the run's life. Both callbacks run on lane threads and only hand over to
// the relay, which passes events to this object's thread.
StationRun::StationRun(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), diagnostics_(stderr), relay_(new LaneEventRelay(this))
{
    connect(relay_, &LaneEventRelay::event_arrived, this, &StationRun::lane_event);
    connect(relay_, &LaneEventRelay::lane_has_ended, this, &StationRun::one_lane_ended);
    ProductionLine::Setup line_setup;
    line_setup.ports = setup_.ports;
    line_setup.kind = setup_.kind;
    line_setup.keys = &setup_.keys;
    line_setup.timing = setup_.timing;
    line_setup.record = setup_.record;
    line_setup.identity = &setup_.identity;
    line_setup.diagnostics = setup_.diagnostics ? &diagnostics_ : nullptr;
    line_setup.quota = setup_.quota;
    line_setup.stop_after_failures = setup_.stop_after_failures;
    LaneEventRelay* relay = relay_;
    line_ = std::make_unique<ProductionLine>(
        line_setup, [relay](const LaneEvent& event) { relay->push(event); }, [relay] { relay->lane_ended(); });
}

StationRun::~StationRun()
{
    // Before the relay goes: the lanes push to it until their threads end.
    line_.reset();
}

void StationRun::start()
{
    // The count is set before start so that every lane's end decrements a known value. With no
    // lanes, ended comes at once.
    lanes_running_ = line_->lane_count();
    line_->start();
    if (lanes_running_ == 0) {
        stage_ = Stage::ended;
        emit ended();
    }
}

QStringList StationRun::wind_down()
{
    // Only a running line winds down. A repeat call, or a call after a stop, returns an empty list
    // and changes nothing.
    if (stage_ != Stage::running)
        return {};
    stage_ = Stage::winding_down;
    return line_->wind_down();
}

void StationRun::stop_now()
{
    // Allowed while running or winding down, so the operator's second stop overrides a wind-down
    // under way.
    if (stage_ == Stage::ended || stage_ == Stage::stopping_now)
        return;
    stage_ = Stage::stopping_now;
    line_->stop_now();
}

bool StationRun::take_chips_again(const QString& port)
{
    if (stage_ != Stage::running || port.isEmpty())
        return false;
    // An empty list from resume means the lane on that port was not held.
    return !line_->resume(port).isEmpty();
}

bool StationRun::burn_interrupted() const
{
    return line_->burn_interrupted();
}

QStringList StationRun::unfinished_chips() const
{
    return line_->unfinished_chips();
}

void StationRun::one_lane_ended()
{
    // ended is emitted only after the last lane reports its end.
    if (--lanes_running_ > 0)
        return;
    // Every lane has said its last: their threads are ending, quickly.
    line_->join();
    stage_ = Stage::ended;
    emit ended();
}
