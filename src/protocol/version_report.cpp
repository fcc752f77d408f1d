// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/version_report.h"

#include <QDeadlineTimer>

#include "link/serial_link.h"
#include "protocol/codes.h"
#include "protocol/identification.h"

// A 0 in either byte means not determined: (2,3) gives "2.3", (2,0) gives nothing.
std::optional<QString> version_pair_text(int version, int modification)
{
    if (version == 0 || modification == 0)
        return std::nullopt;
    return QStringLiteral("%1.%2").arg(version).arg(modification);
}

std::optional<QString> serial_number_text(int number)
{
    if (number == 0)
        return std::nullopt;
    // 7 becomes "007" and 42 becomes "042".
    return (number < 10 ? QStringLiteral("00") : QStringLiteral("0")) + QString::number(number);
}

QString version_pair_line(const QString& label, int version, int modification)
{
    // The fallback keeps its trailing space.
    return label + version_pair_text(version, modification).value_or(QStringLiteral("Не определена "));
}

QString serial_number_line(int number)
{
    return QStringLiteral("Серийный номер программатора: ") +
           serial_number_text(number).value_or(QStringLiteral("Не определен "));
}

namespace {
// Indexed by position - 1, in the order the report's bytes arrive and the VersionReport fields are
// declared.
const char* const report_fields[7] = {
    "board version",    "board modification",    "programmer version",       "programmer modification",
    "firmware version", "firmware modification", "programmer serial number",
};

// `position` must be 1..7, or the table is read out of range.
QString report_byte_meaning(int position)
{
    return QStringLiteral("report byte %1, %2").arg(position).arg(QLatin1String(report_fields[position - 1]));
}

bool burn_byte(std::uint8_t b)
{
    return b == codes::olva_tick || b == codes::olva_done || b == codes::kirn_tick || b == codes::kirn_done;
}

// The filler is passed over in both modes; 0x00 and burn bytes only by the gate.
bool skipped(ReportSkip skip, std::uint8_t b)
{
    return b == codes::report_filler || (skip == ReportSkip::gate && (b == 0 || burn_byte(b)));
}

// Labels a byte read before the report in the trace, checking in the same order `skipped` does.
QString first_byte_meaning(ReportSkip skip, std::uint8_t b)
{
    if (b == codes::report_filler)
        return QStringLiteral("V filler before the report, skipped");
    if (skip == ReportSkip::gate && b == 0)
        return QStringLiteral("0x00 before the report, skipped");
    if (skip == ReportSkip::gate && burn_byte(b))
        return QStringLiteral("%1 of a burn still running, skipped").arg(QChar(b));
    return report_byte_meaning(1);
}
} // namespace

VersionReading read_version_report(SerialLink& link, ReportSkip skip, int skip_bound_ms,
                                   const std::function<void(int position, int value)>& on_byte)
{
    VersionReading reading;
    link.write_byte(codes::version_request, QStringLiteral("q version request"));
    // Started after the request is written. It is checked only once a skipped byte has arrived, so
    // a silent programmer ends the loop through a read that gives nothing, not through the
    // deadline.
    const QDeadlineTimer skip_deadline(skip_bound_ms);
    const auto first_meaning = [skip](std::uint8_t b) { return first_byte_meaning(skip, b); };
    std::optional<std::uint8_t> first = link.read(first_meaning);
    // Any byte counts, even one that is then skipped.
    reading.answered = first.has_value();
    while (first && skipped(skip, *first)) {
        if (burn_byte(*first))
            reading.still_burning = true;
        // Leaving here returns no report, and the skipped byte just read is dropped.
        if (skip_deadline.hasExpired())
            return reading;
        first = link.read(first_meaning);
    }
    // If the first read gave nothing, position 1 is 0 but the other six reads still happen. The
    // result is then a report of zeros that report_complete rejects.
    int values[7] = {first.value_or(0), 0, 0, 0, 0, 0, 0};
    if (on_byte)
        on_byte(1, values[0]);
    // No skipping past the first byte: a 0x00 or "V" here is taken as that position's value.
    for (int position = 2; position <= 7; ++position) {
        values[position - 1] =
            link.read([position](std::uint8_t) { return report_byte_meaning(position); }).value_or(0);
        if (on_byte)
            on_byte(position, values[position - 1]);
    }
    reading.report = VersionReport{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
    return reading;
}

VersionRequestAnswer ask_for_report(SerialLink& link, int timeout_ms)
{
    link.write_byte(codes::version_request, QStringLiteral("q version request"));
    // Each read waits up to `timeout_ms`, so a programmer that stays silent costs one timeout. A
    // full report can cost up to seven.
    const std::optional<std::uint8_t> first = link.read_within(timeout_ms, [](std::uint8_t b) {
        return announced_chip(b) ? QStringLiteral("a late chip answer") : report_byte_meaning(1);
    });
    if (!first)
        return VersionRequestAnswer::nothing;
    // Returns at once: the report that follows the chip's answer is left unread on the link.
    if (announced_chip(*first))
        return VersionRequestAnswer::chip_answer_first;
    // The bytes are dropped, and a read that gives nothing still counts as a report.
    for (int position = 2; position <= 7; ++position)
        link.read_within(timeout_ms, [position](std::uint8_t) { return report_byte_meaning(position); });
    return VersionRequestAnswer::report;
}

QString still_burning_text()
{
    return QStringLiteral("Программатор ещё прожигал микросхему: его отметки прожига пропущены перед отчётом о версии");
}

QString report_not_read_text(int skip_bound_ms)
{
    // The bound is shown in seconds with at most three significant digits: 2500 gives "2.5", 10000
    // gives "10".
    return QStringLiteral("Программатор %1 с присылал лишние байты вместо отчёта о версии; отчёт не прочитан")
        .arg(skip_bound_ms / 1000.0, 0, 'g', 3);
}
