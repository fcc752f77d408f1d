// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QCoreApplication>
#include <QString>

#include "production/production_lane.h"

// What one programmer's tile shows, worked out from its lane's events alone:
// no widget, so that the tile, its accessible texts and the tests read the
// same words.
class TileState {
    Q_DECLARE_TR_FUNCTIONS(TileState)
public:
    enum class Activity {
        starting,       // the lane opens its port and gates the programmer
        waiting,        // for a chip
        seated,         // a chip answered twice in a row
        burning,        // with `percent`
        remove,         // the chip on the board is to be taken out
        not_answering,  // the programmer stopped answering
        lost,           // its port went away: looked for
        record_wait,    // the record cannot take a row: no chip is burnt
        refused,        // the gate refused the programmer: the lane stopped
        last_burn_open, // a run that died left a burn on this programmer: its chip is set aside
        lot_full,       // the lot's last places are held by burns under way: the chip waits
        quota_reached,  // the job's quota is reached: no more chips
        held,           // chips failed in a row: the lane waits for the operator
        stopped,        // the lane has ended
    };
    enum class Verdict { none, pass, fail };
    // The colour a tile is painted in.
    enum class Tone { idle, ready, busy, pass, fail, warning };

    explicit TileState(const QString& port = QString());

    // The tile after `event`. A FAIL (and a PASS) stays until its chip is
    // taken out. True when the FAIL sound is due.
    bool apply(const LaneEvent& event);
    void lane_ended();

    const QString& port() const { return port_; }
    const QString& serial() const { return serial_; }
    Activity activity() const { return activity_; }
    Verdict verdict() const { return verdict_; }
    bool set_aside() const { return set_aside_; }
    int percent() const { return percent_; }
    int passed() const { return passed_; }
    int failed() const { return failed_; }
    std::optional<double> last_cycle_ms() const { return last_cycle_ms_; }
    // What the lane said last, in its own words (English), for a closer look.
    const QString& detail() const { return detail_; }

    // "PASS", "FAIL", or the state in words.
    QString headline() const;
    // What the operator does now, and why a chip failed.
    QString instruction() const;
    // The port and, once known, the programmer's serial number.
    QString port_text() const;
    QString counts_text() const;
    Tone tone() const;
    bool shows_progress() const { return activity_ == Activity::burning; }

    // For assistive technology: port, state and counts.
    QString accessible_name() const;
    QString accessible_description() const;

    // A FAIL's reason, in the operator's words.
    static QString reason_text(const QString& reason_name);
    static QString activity_text(Activity activity);

private:
    QString port_;
    QString serial_;
    Activity activity_ = Activity::starting;
    Activity before_silence_ = Activity::starting; // where an answering programmer goes back to
    Verdict verdict_ = Verdict::none;
    QString reason_;
    bool set_aside_ = false;
    ChipReply chip_ = ChipReply::none; // the chip of the last result
    bool last_burn_open_ = false;      // a burn a dead run left was named since the last removal
    int percent_ = 0;
    int passed_ = 0;
    int failed_ = 0;
    std::optional<double> last_cycle_ms_;
    QString detail_;
};
