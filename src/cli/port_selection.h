// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "cli/exit_status.h"
#include "link/port_probe.h"
#include "production/port_survey.h"

// The `ports` listing: one line per candidate, the port padded to `port_width`.
QString survey_line(const PortSurvey& survey, int port_width);
QJsonObject survey_json(const PortSurvey& survey);

struct PortChoice {
    QStringList ports; // empty when no run can start
    ExitStatus status = ExitStatus::success;
    QStringList errors; // why not, for standard error
};

// The ports a command runs on: those named, as named, unless two of them lead
// to one device; else the only usable candidate. Several usable candidates
// need a choice; none gives the problem explanations of the candidates an
// operator could fix.
PortChoice choose_ports(const QStringList& named, const std::function<QList<PortSurvey>()>& survey);
