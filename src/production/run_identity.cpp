// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/run_identity.h"

#include <QSysInfo>
#include <QUuid>

#include "link/account_names.h"

#include <unistd.h>

namespace {
// The account name known for the real user id, falling back to the USER environment variable when
// that lookup gives nothing; both may be empty.
QString login_name()
{
    const QString name = known_user_name(::getuid());
    return name.isEmpty() ? qEnvironmentVariable("USER") : name;
}
} // namespace

RunIdentity run_identity(const QString& station, const QString& operator_name)
{
    RunIdentity identity;
    // A fresh random UUID, written without braces, so each call names a new run.
    identity.run_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    identity.station = station.isEmpty() ? QSysInfo::machineHostName() : station;
    identity.operator_name = operator_name.isEmpty() ? login_name() : operator_name;
    identity.program_version = QStringLiteral(VOSTREL_VERSION);
    return identity;
}

int control_character_in_name(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        // C0 below 0x20, DEL at 0x7f and C1 up to 0x9f: "A\nB" gives 1.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return i;
    }
    return -1;
}
