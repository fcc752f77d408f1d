// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "protocol/identification.h"
#include "protocol/version_report.h"

// Why a port's run ended. Each maps to one exit status; the names are what
// --json and --record show.
enum class PortReason {
    succeeded,
    port_unusable,        // the first open failed
    no_reply,             // nothing, or not the awaited byte, within its bound
    no_version_report,    // the programmer kept sending filler bytes
    incomplete_version,   // a version report with undetermined parts
    incompatible_version, // the version gate refused the programmer
    lost,                 // the connection failed after it had opened
    no_chip,
    wrong_chip_kind,
    key_file_rejected, // the key check of the identified kind failed
    burn_not_completed,
    tool_failed,   // avrdude did not report success
    interrupted,   // Ctrl+C or SIGTERM stopped the run before its end
    record_failed, // the record could not be written before the first burn byte
    // a burn on this programmer never ended (its run died): the chip on the
    // board may be that burn's, so nothing was sent
    earlier_burn_unfinished,
};

QString reason_name(PortReason reason);

struct PhaseTime {
    QString name;
    double ms = 0;
};

// What one port's run did, for every output: text, JSON, record, summary.
struct PortOutcome {
    QString port;
    PortReason reason = PortReason::succeeded;
    QString message;     // the result: the window's success line, or why it failed
    QStringList details; // further lines of a failure (gate lines, avrdude's account)
    QStringList lines;   // what the command shows (report lines, chip kind)
    std::optional<ChipReply> chip;
    std::optional<VersionReport> report;
    int ticks = 0;
    bool burn_started = false; // the first byte of a burn went out
    quint64 bytes_sent = 0;
    quint64 bytes_received = 0;
    QList<PhaseTime> phases;
    double duration_ms = 0;
    QDateTime started_utc;

    bool succeeded() const { return reason == PortReason::succeeded; }
};
