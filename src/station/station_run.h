// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QObject>
#include <QStringList>

#include "link/diagnostics.h"
#include "link/timing.h"
#include "production/key_input.h"
#include "production/production_lane.h"
#include "production/run_identity.h"

class LaneEventRelay;
class ProductionLine;
class Record;

// The production line behind the window: a lane per programmer on the lane
// engine, its events handed to the window's thread, and the operator's two
// stops. No widget: the window shows what it tells.
class StationRun : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QStringList ports;
        KeyKind kind = KeyKind::kirn;
        KeyInput keys; // checked for `kind`
        RunIdentity identity;
        Timing timing;
        Record* record = nullptr;    // may be null; outlives the run
        bool diagnostics = false;    // the flows' diagnostic lines on standard error
        int quota = 0;               // the job's passed chips to stop at; 0: none
        int stop_after_failures = 3; // chips failed in a row that hold a lane; 0: never
    };
    enum class Stage { running, winding_down, stopping_now, ended };

    explicit StationRun(Setup setup, QObject* parent = nullptr);
    // Stops the lanes at once and waits for them.
    ~StationRun() override;

    void start();
    // The operator's first stop: no new chip, a burn under way is followed
    // to its end and recorded. The ports whose burns go on.
    QStringList wind_down();
    // The second: everything ends now; a burn left unfollowed is recorded as interrupted.
    void stop_now();
    // The operator's word for the lane on `port`, held after chips failed in
    // a row: it takes chips again. False when it was not held.
    bool take_chips_again(const QString& port);
    Stage stage() const { return stage_; }

    bool burn_interrupted() const;
    // The chips whose rows could not be finished: to be set aside.
    QStringList unfinished_chips() const;

signals:
    void lane_event(const LaneEvent& event);
    // Every lane has ended and its thread is gone.
    void ended();

private:
    void one_lane_ended();

    const Setup setup_;
    StreamDiagnostics diagnostics_;
    LaneEventRelay* relay_;
    std::unique_ptr<ProductionLine> line_;
    int lanes_running_ = 0;
    Stage stage_ = Stage::running;
};
