// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "link/port_probe.h"

// One candidate of the port scan and what its probe found.
struct PortSurvey {
    PortVerdict verdict;
    bool placeholder = false; // a legacy name with no UART behind it
};

// Every candidate of this system's port scan, probed in candidate order, as the scan does.
QList<PortSurvey> survey_candidate_ports();

// Two names of one programmer: a link under /dev/serial/by-id and the device
// itself lead to the same device, whose lock they share.
struct NamedTwice {
    QString first;
    QString second;
    QString device; // where both lead
};

// The first two of `named` that lead to one device, or nothing when each
// names a programmer of its own. Two lanes on one programmer would fight for
// its port: the second could never take it and would say it was lost for the
// whole run.
std::optional<NamedTwice> one_programmer_named_twice(const QStringList& named);
