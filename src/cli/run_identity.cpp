// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run_identity.h"

#include <QSysInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

#include "cli/cli_options.h"

namespace {
// The name comes from the password entry of the real user id. Without an entry it falls back to
// USER, which may be empty.
QString login_name()
{
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}
} // namespace

// Each call makes a new random id, so two runs never share one even on the same station.
RunIdentity run_identity(const CliOptions& options)
{
    RunIdentity identity;
    identity.run_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    identity.station = options.station.isEmpty() ? QSysInfo::machineHostName() : options.station;
    identity.operator_name = options.operator_name.isEmpty() ? login_name() : options.operator_name;
    identity.program_version = QStringLiteral(VOSTREL_VERSION);
    return identity;
}
