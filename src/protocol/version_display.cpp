// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/version_display.h"

#include "link/serial_link.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"

namespace {
const QString separator = QStringLiteral("------------");

// Built from the host program's own version constants, not from any byte the programmer sent.
QString program_version_line()
{
    return QStringLiteral("Версия Vostrel: %1.%2").arg(program_version).arg(program_modification);
}
QString board_line(int version, int modification)
{
    return version_pair_line(QStringLiteral("Версия отладочной платы: "), version, modification);
}
QString programmer_line(int version, int modification)
{
    return version_pair_line(QStringLiteral("Версия программатора: "), version, modification);
}
QString firmware_line(int version, int modification)
{
    return version_pair_line(QStringLiteral("Версия программы: "), version, modification);
}

// Shows each part of the report as soon as its bytes are in, so that a
// programmer lost halfway leaves what was read in the log.
class ReportLines {
public:
    // Keeps a reference to `out`, so it must not outlive that CommandOutput.
    explicit ReportLines(CommandOutput& out) : out_(out) {}

    // `position` is 1..7 as read_version_report passes it; each value is stored at position - 1
    // before any line that needs it is built.
    void on_byte(int position, int value)
    {
        values_[position - 1] = value;
        // Positions 3 and 5 write nothing on their own: a pair line needs its modification byte
        // too, so each line waits for the pair's second byte.
        switch (position) {
        case 1:
            out_.set_progress(30);
            break;
        case 2:
            out_.append_log(separator);
            out_.append_log(program_version_line());
            out_.append_log(board_line(values_[0], values_[1]));
            out_.set_progress(60);
            break;
        case 4:
            out_.append_log(programmer_line(values_[2], values_[3]));
            break;
        case 6:
            out_.append_log(firmware_line(values_[4], values_[5]));
            break;
        // The serial number is the report's last byte. A 0, which is also what a read that gave
        // nothing yields, leaves the bar at 60 while still logging the "not determined" line.
        case 7:
            out_.append_log(serial_number_line(value));
            if (value != 0)
                out_.set_progress(100);
            break;
        default:
            break;
        }
    }

private:
    CommandOutput& out_;
    int values_[7] = {};
};
} // namespace

// Reads with ReportSkip::filler, so a leading 0x00 is taken as the board version rather than
// passed over.
VersionReading version_display_flow(HeldConnection& port, const FlowContext& context)
{
    CommandOutput& out = context.out;
    out.set_progress(0);
    SerialLink& link = port.opened();
    ReportLines lines(out);
    const VersionReading reading =
        read_version_report(link, ReportSkip::filler, context.timing.version_skip_bound,
                            [&lines](int position, int value) { lines.on_byte(position, value); });
    // The skip bound ran out before any report byte: the link is left open here and no closing
    // separator is written.
    if (!reading.report) {
        out.append_log(report_not_read_text(context.timing.version_skip_bound));
        return reading;
    }
    // Closed only after all seven bytes were read and shown, just before the closing separator.
    link.close();
    out.append_log(separator);
    return reading;
}

// Gives the same lines the flow streams into the log, all at once, without touching the progress
// bar.
QStringList version_display_lines(const VersionReport& r)
{
    return {separator,
            program_version_line(),
            board_line(r.board_version, r.board_modification),
            programmer_line(r.hardware_version, r.hardware_modification),
            firmware_line(r.software_version, r.software_modification),
            serial_number_line(r.hardware_serial_number),
            separator};
}
