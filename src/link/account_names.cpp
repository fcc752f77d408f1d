// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/account_names.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

std::vector<char> entry_buffer(int which)
{
    const long size = ::sysconf(which);
    // sysconf gives -1 when the limit is indeterminate; 16384 bytes are used then.
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

} // namespace

QString known_user_name(uid_t uid)
{
    std::vector<char> buffer = entry_buffer(_SC_GETPW_R_SIZE_MAX);
    passwd entry{};
    passwd* found = nullptr;
    // The reentrant call fills the caller's own buffer and entry, so no static storage is shared;
    // found stays null when no entry exists.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return {};
}

QString account_user_name(uid_t uid)
{
    const QString name = known_user_name(uid);
    // Unlike known_user_name, this never returns empty: an unknown uid comes back as its number,
    // for example "1000".
    return name.isEmpty() ? QString::number(uid) : name;
}

QString account_group_name(gid_t gid)
{
    std::vector<char> buffer = entry_buffer(_SC_GETGR_R_SIZE_MAX);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}
