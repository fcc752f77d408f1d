// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/run_identity.h"

#include <QSysInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {
QString login_name()
{
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}
} // namespace

RunIdentity run_identity(const QString& station, const QString& operator_name)
{
    RunIdentity identity;
    identity.run_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    identity.station = station.isEmpty() ? QSysInfo::machineHostName() : station;
    identity.operator_name = operator_name.isEmpty() ? login_name() : operator_name;
    identity.program_version = QStringLiteral(VOSTREL_VERSION);
    return identity;
}
