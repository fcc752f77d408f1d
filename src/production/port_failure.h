// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <stdexcept>

#include <QString>
#include <QStringList>

#include "production/port_outcome.h"
#include "protocol/version_report.h"

// Why a port's run ended early, when the run itself can tell.
class PortFailure : public std::runtime_error {
public:
    PortFailure(PortReason reason, const QString& message, const QStringList& details = {},
                std::optional<VersionReport> report = std::nullopt)
        : std::runtime_error(message.toStdString()), reason(reason), message(message), details(details),
          report(std::move(report))
    {
    }
    PortReason reason;
    QString message;
    QStringList details;
    std::optional<VersionReport> report; // a refused report, for the record
};
