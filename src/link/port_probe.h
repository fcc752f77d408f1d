// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Why a candidate port can or cannot be used. The scan itself only needs
// "usable or not"; the reason is what lets an operator fix a programmer that
// "is not found".
enum class PortState {
    usable,
    permission_denied, // the user lacks the right to open the device
    busy,              // another program holds it
    vanished,          // the device file is gone
    unusable,          // any other failure (no hardware behind the name, for instance)
};

struct PortVerdict {
    QString port;
    PortState state = PortState::unusable;
    QString reason; // the serial facility's own words for the failure
    QString owner;  // permission_denied: the device's owner and group
    QString group;
    bool group_may_open = false;    // the owning group has read and write rights
    bool member_since_login = true; // false: listed in the group, but this login predates it
    QString user;                   // the user the program runs as
    QString holder;                 // busy: the program holding the port, when known
};

// Opens the port as the program opens it, but leaving its speed as it is, and
// closes it at once, as the scan does, and says why it failed when it did.
PortVerdict probe_port_verdict(const QString& port);
// The same, for the scan that needs only "usable or not".
bool probe_port(const QString& port_name);

// A legacy serial port name with no UART behind it (Linux creates ttyS0..ttyS3
// whether or not the hardware exists); never worth a word to the operator.
bool is_placeholder_port(const QString& port);

// The operator's line for a port the scan had to leave out for a reason the
// operator can fix (no rights, held by another program); empty otherwise.
QString port_problem_text(const PortVerdict& verdict);
