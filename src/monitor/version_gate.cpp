/*
 * Reads the programmer's version report and decides whether the programmer, its firmware and this
 * program fit together. run_version_gate first takes the selected port and the forced kinds from
 * LinkState under its lock; a forced kind passes with no exchange. Otherwise it opens a connection
 * of its own, registered with LinkState while it lives, then waits for the settle time and reads
 * the report. It writes each report line as a diagnostic and closes the connection before judging.
 * judge_version_report checks completeness and then a fixed chain of comparisons, and the first
 * one that fails gives the message.
 */
#include "monitor/version_gate.h"

#include <exception>

#include "link/codes.h"
#include "link/diagnostics.h"
#include "link/serial_link.h"
#include "monitor/link_state.h"

namespace {

// Lets a stop request interrupt the gate's reads for as long as its connection lives.
class GateLinkRegistration {
public:
    // The registration is undone in the destructor, so it ends on every way out of the gate's try
    // block, exceptions included.
    GateLinkRegistration(LinkState& state, SerialLink& link) : state_(state) { state_.register_gate_link(&link); }
    ~GateLinkRegistration() { state_.register_gate_link(nullptr); }
    GateLinkRegistration(const GateLinkRegistration&) = delete;
    GateLinkRegistration& operator=(const GateLinkRegistration&) = delete;

private:
    LinkState& state_;
};

// A report counts only when every version pair and the serial number have a text form.
bool report_complete(const VersionReport& r)
{
    return version_pair_text(r.board_version, r.board_modification) &&
           version_pair_text(r.hardware_version, r.hardware_modification) &&
           version_pair_text(r.software_version, r.software_modification) &&
           serial_number_text(r.hardware_serial_number);
}

} // namespace

QStringList gate_report_lines(const VersionReport& r)
{
    return {
        version_pair_line(QStringLiteral("Версия отладочной платы: "), r.board_version, r.board_modification),
        version_pair_line(QStringLiteral("Версия программатора: "), r.hardware_version, r.hardware_modification),
        version_pair_line(QStringLiteral("Версия прошивки программы: "), r.software_version, r.software_modification),
        serial_number_line(r.hardware_serial_number),
        QStringLiteral("Версия ПО: %1.%2").arg(program_version).arg(program_modification)};
}

// The checks run in order and the first failure decides. For example, board 3, hardware 3,
// software 3 with program_version 2 passes the first two checks and then fails the third as
// program outdated.
GateJudgement judge_version_report(const VersionReport& r)
{
    if (!report_complete(r))
        return {GateVerdict::incomplete, {}};
    if (r.hardware_version != r.board_version)
        return {GateVerdict::incompatible, QStringLiteral("Версия платы программатора и макетной платы несовместимы")};
    if (r.software_version != r.hardware_version)
        return {GateVerdict::incompatible, QStringLiteral("Версия прошивки программатора несовместима с платой")};
    // A newer firmware than the program gives a different message from an older one.
    if (r.software_version > program_version)
        return {GateVerdict::incompatible, QStringLiteral("Версия программы Vostrel устарела")};
    if (r.software_version < program_version)
        return {GateVerdict::incompatible,
                QStringLiteral("Версия прошивки программатора несовместима с версией программы Vostrel")};
    // Modifications are compared only once the versions match exactly.
    if (r.software_modification != program_modification)
        return {GateVerdict::incompatible,
                QStringLiteral("Модификация прошивки программатора несовместима с модификацией программы Vostrel")};
    return {GateVerdict::compatible, {}};
}

GateOutcome run_version_gate(LinkState& link, const Timing& timing,
                             const std::function<void(const QString&)>& append_log)
{
    // The verdict starts as none, so any early return or exception gives no pass.
    GateOutcome outcome;
    QString port;
    {
        auto f = link.lock();
        if (f->merkan_kirn_iden || f->merkan_olva_iden) {
            outcome.verdict = GateVerdict::compatible;
            return outcome;
        }
        port = f->serport;
    }
    try {
        SerialLink gate_link;
        const GateLinkRegistration registration(link, gate_link);
        gate_link.open(port, link_baud_rate, timing.gate_read_timeout);
        // Set only after open succeeds, so a port that vanished leaves opened false.
        outcome.opened = true;
        // A stop during the settle wait returns with verdict none but opened true.
        if (!link.sleep_unless_stopped(timing.settle_wait))
            return outcome;
        // The gate passes over the "V" and 0x00 bytes some firmware sends ahead of the report.
        const VersionReading reading = read_version_report(gate_link, ReportSkip::gate, timing.version_skip_bound);
        outcome.answered = reading.answered;
        // A burn that is still running only produces a diagnostic, and the log line is held back
        // so the next attempt can ask again.
        if (reading.still_burning)
            diagnostic(still_burning_text());
        if (!reading.report) {
            gate_link.close();
            // A burn outlasting the bound is no fault of the report: the next attempt asks again.
            if (!reading.still_burning)
                append_log(report_not_read_text(timing.version_skip_bound));
            outcome.verdict = GateVerdict::incomplete;
            return outcome;
        }
        for (const QString& line : gate_report_lines(*reading.report))
            diagnostic(line);
        // The connection is closed before judging, on both the failed and the read paths.
        gate_link.close();
        const GateJudgement judgement = judge_version_report(*reading.report);
        // A complete and compatible report carries an empty message, so nothing is logged for it.
        if (!judgement.message.isEmpty())
            append_log(judgement.message);
        outcome.verdict = judgement.verdict;
        return outcome;
    } catch (const std::exception& error) {
        diagnostic(QString::fromStdString(error.what()));
        return outcome;
    }
}

// Keeps only the verdict, dropping the answered and opened details.
GateVerdict first_version(LinkState& link, const Timing& timing, const std::function<void(const QString&)>& append_log)
{
    return run_version_gate(link, timing, append_log).verdict;
}
