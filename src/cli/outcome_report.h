// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct KeyInput;
struct PortOutcome;

// The --json object of one port's run.
QJsonObject outcome_json(const QString& command, const PortOutcome& outcome, const KeyInput* keys);

// The summary table of a run on several ports: port, chip, result, duration, reason.
QStringList summary_table(const QList<PortOutcome>& outcomes);
