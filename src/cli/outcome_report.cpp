// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/outcome_report.h"

#include <vector>

#include <QJsonArray>

#include "cli/exit_status.h"
#include "cli/text_table.h"
#include "production/key_input.h"
#include "production/port_outcome.h"

namespace {

QJsonObject report_json(const VersionReport& r)
{
    QJsonObject o{
        {QStringLiteral("board_version"), r.board_version},
        {QStringLiteral("board_modification"), r.board_modification},
        {QStringLiteral("hardware_version"), r.hardware_version},
        {QStringLiteral("hardware_modification"), r.hardware_modification},
        {QStringLiteral("software_version"), r.software_version},
        {QStringLiteral("software_modification"), r.software_modification},
        {QStringLiteral("hardware_serial_number"), r.hardware_serial_number},
    };
    // serial_number_text may give nothing, and then the key is left out rather than set to null.
    if (const auto serial = serial_number_text(r.hardware_serial_number))
        o.insert(QStringLiteral("serial_number_text"), *serial);
    return o;
}

double rounded_ms(double ms)
{
    // Rounds to three decimals, so a phase of 12.34567 ms becomes 12346 / 1000 = 12.346.
    return qRound64(ms * 1000.0) / 1000.0;
}

} // namespace

QJsonObject outcome_json(const QString& command, const PortOutcome& outcome, const KeyInput* keys)
{
    QJsonObject phases;
    // Phases are keyed by name, and insert replaces an existing key, so a phase name recorded
    // twice keeps only its last time.
    for (const PhaseTime& phase : outcome.phases)
        phases.insert(phase.name, rounded_ms(phase.ms));
    // chip and version_report are JSON null when unknown, so those keys appear in every object,
    // unlike lines, details, ticks and the key file keys added below.
    QJsonObject o{
        {QStringLiteral("port"), outcome.port},
        {QStringLiteral("command"), command},
        {QStringLiteral("result"), outcome.succeeded() ? QStringLiteral("succeeded") : QStringLiteral("failed")},
        {QStringLiteral("reason"), reason_name(outcome.reason)},
        {QStringLiteral("exit_status"), static_cast<int>(reason_status(outcome.reason))},
        {QStringLiteral("message"), outcome.message},
        {QStringLiteral("chip"), outcome.chip ? QJsonValue(chip_name(*outcome.chip)) : QJsonValue()},
        {QStringLiteral("version_report"), outcome.report ? QJsonValue(report_json(*outcome.report)) : QJsonValue()},
        {QStringLiteral("bytes_sent"), static_cast<qint64>(outcome.bytes_sent)},
        {QStringLiteral("bytes_received"), static_cast<qint64>(outcome.bytes_received)},
        {QStringLiteral("phases_ms"), phases},
        {QStringLiteral("duration_ms"), rounded_ms(outcome.duration_ms)},
        {QStringLiteral("started_utc"), outcome.started_utc.toString(Qt::ISODateWithMs)},
    };
    if (!outcome.lines.isEmpty())
        o.insert(QStringLiteral("lines"), QJsonArray::fromStringList(outcome.lines));
    if (!outcome.details.isEmpty())
        o.insert(QStringLiteral("details"), QJsonArray::fromStringList(outcome.details));
    // ticks appear only for burn, so other commands carry no zero count that could be read as a
    // burn's.
    if (command == QLatin1String("burn"))
        o.insert(QStringLiteral("ticks"), outcome.ticks);
    // The path and hash are those of the one read of the key file, which is the same bytes that
    // were checked and sent.
    if (keys) {
        o.insert(QStringLiteral("key_file"), keys->absolute_path);
        o.insert(QStringLiteral("key_file_sha256"), QString::fromLatin1(keys->sha256_hex));
    }
    return o;
}

QStringList summary_table(const QList<PortOutcome>& outcomes)
{
    QList<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("CHIP"), QStringLiteral("RESULT"),
                             QStringLiteral("DURATION"), QStringLiteral("REASON")}};
    // On success the reason column stays empty. The duration is shown in seconds with two
    // decimals, so 1500 ms reads "1.50 s".
    for (const PortOutcome& o : outcomes)
        rows << QStringList{o.port, o.chip ? chip_name(*o.chip) : QStringLiteral("-"),
                            o.succeeded() ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                            QString::number(o.duration_ms / 1000.0, 'f', 2) + QStringLiteral(" s"),
                            o.succeeded() ? QString() : reason_name(o.reason)};
    return text_table(rows);
}
