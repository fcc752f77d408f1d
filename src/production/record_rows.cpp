// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/record_rows.h"

#include "production/key_input.h"
#include "production/port_outcome.h"
#include "production/run_identity.h"
#include "protocol/identification.h"
#include "protocol/version_report.h"

// The row draws on three sources: the run's identity (who, where, which job), the port's outcome
// (port, chip, start time, duration) and the key input; any field that an absent report, chip or
// key input cannot supply stays empty.
RecordRow record_row(const RunIdentity& identity, const QString& command, const PortOutcome& outcome,
                     const KeyInput* keys, RecordResult result)
{
    RecordRow row;
    row.run_id = identity.run_id;
    row.time_utc = outcome.started_utc;
    row.command = command;
    row.port = outcome.port;
    // A serial that serial_number_text cannot render also leaves the field empty, through
    // value_or, rather than failing the row.
    row.serial_number =
        outcome.report ? serial_number_text(outcome.report->hardware_serial_number).value_or(QString()) : QString();
    row.chip = outcome.chip ? chip_name(*outcome.chip) : QString();
    row.key_file = keys ? keys->absolute_path : QString();
    row.key_file_sha256 = keys ? QString::fromLatin1(keys->sha256_hex) : QString();
    row.result = result;
    // Only a failed row names a reason; a started or passed row leaves it empty even when the
    // outcome carries one.
    row.reason = result == RecordResult::failed ? reason_name(outcome.reason) : QString();
    row.duration_ms = outcome.duration_ms;
    row.station = identity.station;
    row.operator_name = identity.operator_name;
    row.program_version = identity.program_version;
    row.job_sha256 = identity.job_sha256;
    row.lot = identity.lot;
    row.label = identity.label;
    // Without a report the firmware version stays empty, as the serial number does.
    if (outcome.report)
        row.firmware_version =
            version_pair_text(outcome.report->software_version, outcome.report->software_modification)
                .value_or(QString());
    return row;
}
