/*
 * Opens the borrowed port, asks the programmer for its version report, then reads its seven bytes
 * in the order they arrive: board version and modification, programmer version and modification,
 * program version and modification, and serial number. Each pair goes into the log as one line,
 * between two separators, next to this program's own version. The progress bar is stepped at 0, 30
 * and 60 along the way.
 */
#include "link/version_display.h"

#include "link/codes.h"
#include "link/command_output.h"
#include "link/version_report.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"

namespace {
const QString separator = QStringLiteral("------------");
} // namespace

void show_version_report(LinkState& link, const Timing& timing, CommandOutput& out)
{
    run_with_port(link, timing, out, [&] {
        out.set_progress(0);
        open_port(link, timing.settle_wait);
        SerialLink& serg = link.serg();
        // Only "V" is passed over here: a leading 0x00 is taken as the first byte.
        const int board_version = request_version_report(
            serg, [](std::uint8_t b) { return b == codes::report_filler; }, timing.version_skip_limit,
            [&out](const QString& line) { out.append_log(line); });
        out.set_progress(30);
        // A read that gets nothing gives 0, so a silent programmer still produces every line, each
        // one marked as not determined.
        const int board_modification = read_report_byte(serg);
        out.append_log(separator);
        out.append_log(QStringLiteral("Версия Vostrel: %1.%2").arg(program_version).arg(program_modification));
        out.append_log(
            version_pair_line(QStringLiteral("Версия отладочной платы: "), board_version, board_modification));
        out.set_progress(60);
        const int hardware_version = read_report_byte(serg);
        const int hardware_modification = read_report_byte(serg);
        out.append_log(
            version_pair_line(QStringLiteral("Версия программатора: "), hardware_version, hardware_modification));
        const int software_version = read_report_byte(serg);
        const int software_modification = read_report_byte(serg);
        out.append_log(
            version_pair_line(QStringLiteral("Версия программы: "), software_version, software_modification));
        const int serial_number = read_report_byte(serg);
        out.append_log(serial_number_line(serial_number));
        // The bar reaches 100 only when a serial number came back. A report that got no further
        // than the serial byte stays at 60.
        if (serial_number != 0)
            out.set_progress(100);
        // The connection is closed before the port goes back, so the next user of the port opens
        // it anew.
        serg.close();
        out.append_log(separator);
        return_port(link, ReturnForm::closing);
    });
}
