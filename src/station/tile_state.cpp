// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/tile_state.h"

#include <QLocale>

#include "production/port_outcome.h"

namespace {

// Turns milliseconds into seconds with one decimal in the current locale; 12345 ms gives "12.3" in
// English.
QString seconds_text(double ms)
{
    return QLocale().toString(ms / 1000.0, 'f', 1);
}

} // namespace

TileState::TileState(const QString& port) : port_(port) {}

// A non-empty serial or message replaces the stored one, and an empty one leaves it unchanged. The
// return value is true only for a failed result.
bool TileState::apply(const LaneEvent& event)
{
    using Kind = LaneEvent::Kind;
    if (!event.serial.isEmpty())
        serial_ = event.serial;
    if (!event.message.isEmpty())
        detail_ = event.message;
    // A chip with its result is still on the board, whatever the lane says
    // meanwhile: the lane waits for its removal before anything else.
    const Activity idle = verdict_ == Verdict::none ? Activity::waiting : Activity::remove;
    switch (event.kind) {
    case Kind::ready:
    case Kind::back:
    case Kind::record_back:
    case Kind::resumed:
        activity_ = idle;
        break;
    case Kind::answering:
        // Returns to the activity saved when the silence began, or to idle when the saved one is
        // itself not_answering.
        activity_ = before_silence_ == Activity::not_answering ? idle : before_silence_;
        break;
    case Kind::not_answering:
        // Repeated not_answering events keep the first saved activity, so a later answer still
        // restores what came before the silence.
        if (activity_ != Activity::not_answering)
            before_silence_ = activity_;
        activity_ = Activity::not_answering;
        break;
    case Kind::chip_seated:
        activity_ = Activity::seated;
        percent_ = 0;
        break;
    case Kind::burn_started:
        activity_ = Activity::burning;
        percent_ = 0;
        break;
    case Kind::burn_progress:
        activity_ = Activity::burning;
        percent_ = event.percent;
        break;
    case Kind::result:
        (event.passed ? passed_ : failed_) += 1;
        last_cycle_ms_ = event.cycle_ms;
        verdict_ = event.passed ? Verdict::pass : Verdict::fail;
        set_aside_ = event.set_aside || event.row_unfinished;
        reason_ = event.passed ? QString() : event.reason;
        chip_ = event.chip;
        activity_ = Activity::remove;
        return !event.passed;
    case Kind::removed:
        verdict_ = Verdict::none;
        reason_.clear();
        set_aside_ = false;
        last_burn_open_ = false;
        activity_ = Activity::waiting;
        break;
    case Kind::lost:
        activity_ = Activity::lost;
        break;
    case Kind::refused:
        activity_ = Activity::refused;
        break;
    case Kind::record_lost:
        activity_ = Activity::record_wait;
        break;
    case Kind::awaiting_removal:
        activity_ = Activity::remove;
        break;
    case Kind::earlier_burn_interrupted:
        // This flag stays set until the chip is removed, and it changes the remove instruction to
        // "set it aside".
        last_burn_open_ = true;
        activity_ = Activity::last_burn_open;
        break;
    case Kind::quota_pending:
        activity_ = Activity::lot_full;
        break;
    case Kind::quota_reached:
        activity_ = Activity::quota_reached;
        break;
    case Kind::failures_in_a_row:
        // Told only once the last chip is out: its FAIL has been seen to.
        verdict_ = Verdict::none;
        reason_.clear();
        set_aside_ = false;
        activity_ = Activity::held;
        break;
    }
    return false;
}

// A refused programmer keeps its state, so exit_status() can still see it after the line ends.
void TileState::lane_ended()
{
    if (activity_ != Activity::refused)
        activity_ = Activity::stopped;
}

QString TileState::activity_text(Activity activity)
{
    switch (activity) {
    case Activity::starting:
        return tr("Starting");
    case Activity::waiting:
        return tr("Waiting for a chip");
    case Activity::seated:
        return tr("Chip seated");
    case Activity::burning:
        return tr("Burning");
    case Activity::remove:
        return tr("Remove the chip");
    case Activity::not_answering:
        return tr("Programmer not answering");
    case Activity::lost:
        return tr("Programmer lost, looking for it");
    case Activity::record_wait:
        return tr("Waiting for the record");
    case Activity::refused:
        return tr("Programmer refused");
    case Activity::last_burn_open:
        return tr("Last burn never ended");
    case Activity::lot_full:
        return tr("Waiting for the lot");
    case Activity::quota_reached:
        return tr("Quota reached");
    case Activity::held:
        return tr("Held after failures");
    case Activity::stopped:
        return tr("Stopped");
    }
    return {};
}

// Maps each known reason name to its own text; a reason not listed here is shown as it came.
QString TileState::reason_text(const QString& reason)
{
    if (reason == reason_name(PortReason::wrong_chip_kind))
        return tr("Wrong chip kind");
    if (reason == reason_name(PortReason::burn_not_completed))
        return tr("Burn not completed");
    if (reason == reason_name(PortReason::no_reply))
        return tr("No reply from the programmer");
    if (reason == reason_name(PortReason::lost))
        return tr("Programmer lost in the burn");
    if (reason == reason_name(PortReason::interrupted))
        return tr("Burn interrupted");
    if (reason == reason_name(PortReason::record_failed))
        return tr("Not recorded");
    if (reason == reason_name(PortReason::earlier_burn_unfinished))
        return tr("Last burn never ended");
    if (reason == reason_name(PortReason::key_file_rejected))
        return tr("Key file refused");
    if (reason == reason_name(PortReason::no_chip))
        return tr("No chip");
    return reason;
}

// While a verdict stands it is the headline; the activity shows only when there is no verdict.
QString TileState::headline() const
{
    switch (verdict_) {
    case Verdict::pass:
        return tr("PASS");
    case Verdict::fail:
        return tr("FAIL");
    case Verdict::none:
        break;
    }
    return activity_text(activity_);
}

// With a verdict, the reason lines come first and the activity comes last. Example: a FAIL for a
// wrong chip kind, not set aside, gives "Wrong chip kind", then "It is …: nothing was sent", then
// "Remove the chip".
QString TileState::instruction() const
{
    QStringList lines;
    if (verdict_ == Verdict::fail) {
        if (set_aside_)
            lines << tr("%1: set it aside").arg(reason_text(reason_));
        else
            lines << reason_text(reason_);
        if (reason_ == reason_name(PortReason::wrong_chip_kind))
            lines << tr("It is %1: nothing was sent").arg(chip_name(chip_));
    }
    if (verdict_ != Verdict::none) {
        lines << activity_text(activity_);
        return lines.join(QLatin1Char('\n'));
    }
    switch (activity_) {
    case Activity::starting:
        return tr("Opening the port");
    case Activity::waiting:
        return tr("Put a chip in");
    case Activity::seated:
        return tr("Do not take it out");
    case Activity::burning:
        return tr("%1 % done, do not take it out").arg(percent_);
    case Activity::remove:
        return last_burn_open_ ? tr("It may be burnt: set it aside")
                               : tr("It was there at the start: put it back to burn it");
    case Activity::not_answering:
        return tr("Check its cable and power");
    case Activity::lost:
        return tr("Plug it back in");
    case Activity::record_wait:
        return tr("A chip put in waits until the record is back");
    case Activity::refused:
        return tr("Its version does not fit: no chip is burnt here");
    case Activity::last_burn_open:
        return tr("Set the chip of that burn aside: it may be burnt");
    case Activity::lot_full:
        return tr("The lot's last places are taken by burns under way: the chip waits");
    case Activity::quota_reached:
        return tr("The job's lot is complete: no more chips");
    case Activity::held:
        return tr("Chips failed in a row: check the socket");
    case Activity::stopped:
        return QString();
    }
    return {};
}

QString TileState::port_text() const
{
    return serial_.isEmpty() ? port_ : tr("%1 · programmer %2").arg(port_, serial_);
}

// Shows a dash for the cycle until the first result gives one.
QString TileState::counts_text() const
{
    const QString cycle = last_cycle_ms_ ? tr("%1 s").arg(seconds_text(*last_cycle_ms_)) : QStringLiteral("–");
    return tr("Passed %1 · Failed %2 · Cycle %3").arg(passed_).arg(failed_).arg(cycle);
}

// A verdict sets the tone before the activity does, so a FAIL stays red whatever the lane says
// next.
TileState::Tone TileState::tone() const
{
    if (verdict_ == Verdict::pass)
        return Tone::pass;
    if (verdict_ == Verdict::fail)
        return Tone::fail;
    switch (activity_) {
    case Activity::starting:
    case Activity::stopped:
    case Activity::quota_reached:
        return Tone::idle;
    case Activity::waiting:
    case Activity::remove:
        return Tone::ready;
    case Activity::seated:
    case Activity::burning:
        return Tone::busy;
    case Activity::not_answering:
    case Activity::lost:
    case Activity::record_wait:
    case Activity::last_burn_open:
    case Activity::lot_full:
    case Activity::held:
        return Tone::warning;
    case Activity::refused:
        return Tone::fail;
    }
    return Tone::idle;
}

QString TileState::accessible_name() const
{
    return tr("Programmer on %1").arg(port_);
}

// Joins headline, instruction, counts and serial into one sentence string; the instruction's line
// breaks become ". " so a screen reader reads them as sentences.
QString TileState::accessible_description() const
{
    QString text = headline();
    const QString what = instruction();
    if (!what.isEmpty())
        text += QStringLiteral(". ") + QString(what).replace(QLatin1Char('\n'), QStringLiteral(". "));
    const QString cycle = last_cycle_ms_ ? tr("%1 s").arg(seconds_text(*last_cycle_ms_)) : tr("none yet");
    text += QStringLiteral(". ") + tr("Passed %1, failed %2, last cycle %3.").arg(passed_).arg(failed_).arg(cycle);
    if (!serial_.isEmpty())
        text += QLatin1Char(' ') + tr("Programmer %1.").arg(serial_);
    return text;
}
