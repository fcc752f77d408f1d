// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

#include "link/timing.h"
#include "production/production_lane.h"

class DiagnosticSink;
class Lane;
class QThread;
class Record;
class WireTrace;
struct KeyInput;
struct RunIdentity;

// A production line: a lane per programmer, each on a thread of its own, and
// the two ways an operator stops it. Its faces (the terminal of
// `vostrel-cli burn --auto`, the station window) show its events and pass on
// the operator's word; neither knows how a chip is burnt.
class ProductionLine {
public:
    struct Setup {
        QStringList ports;
        KeyKind kind = KeyKind::kirn;
        const KeyInput* keys = nullptr;
        Timing timing;
        Record* record = nullptr; // may be null
        const RunIdentity* identity = nullptr;
        DiagnosticSink* diagnostics = nullptr; // may be null
        WireTrace* trace = nullptr;            // may be null
        int quota = 0;                         // passed chips of the job's lot to stop at; 0: none
        int stop_after_failures = 3;           // chips failed in a row that hold a lane; 0: never
    };

    // `events` and `lane_ended` are called on the lanes' threads, the latter
    // once a lane has ended for good.
    ProductionLine(Setup setup, LaneEvents events, std::function<void()> lane_ended = {});
    // Stops the lanes at once and waits for them.
    ~ProductionLine();
    ProductionLine(const ProductionLine&) = delete;
    ProductionLine& operator=(const ProductionLine&) = delete;

    void start();

    // The first stop: no new chip, and a lane with no burn under way ends now.
    // Returns the ports whose burns go on to their ends and are recorded.
    QStringList wind_down();
    // The second: everything ends now. A burn under way is left unfollowed
    // and recorded as interrupted; a lane waiting on a record that stopped
    // answering waits at most the timing's record_stop_grace more.
    void stop_now();
    // Waits for every lane's thread to end.
    void join();

    // The operator's word for lanes held after chips failed in a row: the
    // lane on `port`, or every held lane when it is empty. The ports that
    // take chips again.
    QStringList resume(const QString& port = QString());
    // The ports of the lanes held now.
    QStringList held() const;

    int lane_count() const { return static_cast<int>(lanes_.size()); }
    // A burn was cut short by stop_now().
    bool burn_interrupted() const { return burn_interrupted_; }
    // The chips whose rows could not be finished and stay "started", as
    // "port (programmer 005)": to be set aside.
    QStringList unfinished_chips() const;

private:
    const Setup setup_;
    const LaneEvents events_;
    const std::function<void()> lane_ended_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<std::unique_ptr<QThread>> threads_;
    std::atomic<bool> burn_interrupted_{false};
    mutable std::mutex mutex_;
    QStringList unfinished_chips_;
};
