// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/version_gate.h"

#include "link/link_error.h"
#include "link/serial_link.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"

namespace {

// Complete only when every version, every modification and the serial number are non-zero. Board
// 2.0 makes the whole report incomplete.
bool report_complete(const VersionReport& r)
{
    return version_pair_text(r.board_version, r.board_modification) &&
           version_pair_text(r.hardware_version, r.hardware_modification) &&
           version_pair_text(r.software_version, r.software_modification) &&
           serial_number_text(r.hardware_serial_number);
}

} // namespace

// Uses a different firmware label from the version display, and puts the host program's version
// last.
QStringList gate_report_lines(const VersionReport& r)
{
    return {
        version_pair_line(QStringLiteral("Версия отладочной платы: "), r.board_version, r.board_modification),
        version_pair_line(QStringLiteral("Версия программатора: "), r.hardware_version, r.hardware_modification),
        version_pair_line(QStringLiteral("Версия прошивки программы: "), r.software_version, r.software_modification),
        serial_number_line(r.hardware_serial_number),
        QStringLiteral("Версия ПО: %1.%2").arg(program_version).arg(program_modification)};
}

// The rules run in order and the first that fails gives the message. Board 2, programmer 2,
// firmware 3 with program 2 stops at the firmware/programmer check, not at "outdated". Only the
// firmware's modification is compared; board and programmer modifications never are.
GateJudgement judge_version_report(const VersionReport& r)
{
    if (!report_complete(r))
        return {GateVerdict::incomplete, {}};
    if (r.hardware_version != r.board_version)
        return {GateVerdict::incompatible, QStringLiteral("Версия платы программатора и макетной платы несовместимы")};
    if (r.software_version != r.hardware_version)
        return {GateVerdict::incompatible, QStringLiteral("Версия прошивки программатора несовместима с платой")};
    // Firmware newer than the host means the host is outdated; older firmware is refused as
    // incompatible with it.
    if (r.software_version > program_version)
        return {GateVerdict::incompatible, QStringLiteral("Версия программы Vostrel устарела")};
    if (r.software_version < program_version)
        return {GateVerdict::incompatible,
                QStringLiteral("Версия прошивки программатора несовместима с версией программы Vostrel")};
    if (r.software_modification != program_modification)
        return {GateVerdict::incompatible,
                QStringLiteral("Модификация прошивки программатора несовместима с модификацией программы Vostrel")};
    return {GateVerdict::compatible, {}};
}

GateOutcome run_version_gate(SerialLink& own, const QString& port, const FlowContext& context)
{
    GateOutcome outcome;
    const Timing& timing = context.timing;
    try {
        // `opened` is set only after open returns, so an open that throws leaves it false.
        own.open(port, link_baud_rate, timing.gate_read_timeout);
        outcome.opened = true;
        settle(context);
        // The gate passes over the "V" and 0x00 bytes some firmware sends ahead of the report.
        const VersionReading reading = read_version_report(own, ReportSkip::gate, timing.version_skip_bound);
        outcome.answered = reading.answered;
        // Reported whether or not a report followed the burn's bytes.
        if (reading.still_burning)
            context.out.diagnostic(still_burning_text());
        if (!reading.report) {
            own.close();
            // A burn outlasting the bound is no fault of the report: the next attempt asks again.
            if (!reading.still_burning)
                context.out.append_log(report_not_read_text(timing.version_skip_bound));
            outcome.verdict = GateVerdict::incomplete;
            return outcome;
        }
        // The report is kept in the outcome even when it turns out incompatible.
        outcome.report = reading.report;
        for (const QString& line : gate_report_lines(*reading.report))
            context.out.diagnostic(line);
        // Closed before judging, so the connection is not held while the refusal is logged.
        own.close();
        const GateJudgement judgement = judge_version_report(*reading.report);
        outcome.message = judgement.message;
        // Compatible and incomplete judgements carry no message, so only a refusal reaches the
        // log.
        if (!judgement.message.isEmpty())
            context.out.append_log(judgement.message);
        outcome.verdict = judgement.verdict;
        return outcome;
    } catch (const LinkError& error) {
        outcome.failure = error.text();
        context.out.diagnostic(error.text());
        own.close();
        return outcome;
    }
}
