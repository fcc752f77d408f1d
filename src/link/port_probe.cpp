// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_probe.h"

#include <QFile>
#include <QFileInfo>

#include "link/account_names.h"
#include "link/port_file.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace {

#if defined(Q_OS_UNIX)
bool process_has_group(gid_t gid)
{
    // The effective group is checked first, since getgroups need not include it.
    if (::getegid() == gid)
        return true;
    // A first call with size 0 only asks for the count; a failure or an empty list gives false.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // Only the entries actually returned are compared.
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// The group database lists the user, so a new login would give the right.
bool user_listed_in_group(gid_t gid, const QString& user)
{
    // Membership comes from the group database, not from the running process: gr_mem names, plus a
    // user whose primary group (pw_gid) is gid, as gr_mem need not list primary members.
    const group* entry = ::getgrgid(gid);
    if (!entry)
        return false;
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (QString::fromLocal8Bit(*member) == user)
            return true;
    const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    return account && account->pw_gid == gid;
}

// Programs that follow the UUCP convention (minicom, screen, Qt's own serial
// port) leave their process number in a lock file named after the port.
QString lock_holder(const QString& port)
{
    // The lock path this program would take is tried first, then LCK.. by bare device name; for
    // /dev/ttyUSB0 the fallbacks are /var/lock/LCK..ttyUSB0 and /run/lock/LCK..ttyUSB0.
    for (const QString& path : {port_lock_path(port), QStringLiteral("/var/lock/LCK..") + QFileInfo(port).fileName(),
                                QStringLiteral("/run/lock/LCK..") + QFileInfo(port).fileName()}) {
        QFile lock(path);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        // The first line, at most 64 bytes, is trimmed before parsing, so a blank-padded pid still
        // parses; a pid that is not text or not positive moves on to the next file.
        const qint64 pid = QString::fromLatin1(lock.readLine(64)).trimmed().toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        // The holder is named by /proc/<pid>/comm, giving text such as "minicom, pid 4321"; a
        // process that is gone leaves no name from that file.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        return QStringLiteral("%1, pid %2").arg(QString::fromLocal8Bit(comm.readAll()).trimmed()).arg(pid);
    }
    return {};
}
#endif

} // namespace

PortVerdict probe_port_verdict(const QString& port)
{
    PortVerdict verdict;
    verdict.port = port;
    PortFile file;
    // Closed at once: the probe only tests the open, and holding the descriptor and lock would
    // make the port busy for the real connection.
    if (file.open(port, 0)) {
        file.close();
        verdict.state = PortState::usable;
        return verdict;
    }
    // The error text is kept for every failure, including those that end as unusable.
    verdict.reason = file.error();
    switch (file.failure()) {
    case PortFile::Failure::absent:
        verdict.state = PortState::vanished;
        return verdict;
    case PortFile::Failure::busy:
        verdict.state = PortState::busy;
        verdict.holder = lock_holder(port);
        return verdict;
    case PortFile::Failure::permission_denied: {
#if defined(Q_OS_UNIX)
        const QByteArray path = QFile::encodeName(port);
        struct stat st {};
        // If stat fails as well, the case breaks out and ends as unusable.
        if (::stat(path.constData(), &st) == 0) {
            verdict.state = PortState::permission_denied;
            verdict.owner = account_user_name(st.st_uid);
            verdict.group = account_group_name(st.st_gid);
            // The group can use the port only with both read and write bits, since the open asks
            // for both.
            verdict.group_may_open = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
            verdict.user = account_user_name(::getuid());
            // False only when the database lists the user in the group but this process lacks it.
            // Example: a user added to dialout who has not logged in again gives listed true, has
            // false, so false.
            verdict.member_since_login = !user_listed_in_group(st.st_gid, verdict.user) || process_has_group(st.st_gid);
            return verdict;
        }
#endif
        break;
    }
    case PortFile::Failure::none:
    case PortFile::Failure::not_a_port:
    case PortFile::Failure::other:
        break;
    }
    // Reached for none, not_a_port, other, and a denied port that stat cannot describe.
    verdict.state = PortState::unusable;
    return verdict;
}

// The same open as the verdict, reduced to yes or no.
bool probe_port(const QString& port_name)
{
    PortFile file;
    return file.open(port_name, 0);
}

bool is_placeholder_port(const QString& port)
{
#if defined(Q_OS_LINUX)
    // Example: /dev/ttyS3 reads /sys/class/tty/ttyS3/type; only a value of exactly 0 counts, and
    // an unreadable file counts as no placeholder.
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(QFileInfo(port).fileName()));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0";
#else
    Q_UNUSED(port);
    return false;
#endif
}

QString port_problem_text(const PortVerdict& v)
{
    switch (v.state) {
    case PortState::permission_denied:
        // Membership of root's own group is no fix to offer; the serial ports'
        // usual group is.
        if (!v.group_may_open || v.group == QLatin1String("root")) {
            const QString group = v.group == QLatin1String("root") ? QStringLiteral("dialout") : v.group;
            return QStringLiteral("Порт %1 не открывается: нет прав доступа. Открывать его может только владелец %2 "
                                  "(группа %3); дайте доступ на чтение и запись группе %4 (например, правилом udev: "
                                  "GROUP=\"%4\", MODE=\"0660\"), добавьте пользователя %5 в группу %4 и войдите "
                                  "в систему заново")
                .arg(v.port, v.owner, v.group, group, v.user);
        }
        // The group may open the port, so what is left is the user's membership: listed but not in
        // this login, or not listed at all, below.
        if (!v.member_since_login)
            return QStringLiteral("Порт %1 не открывается: нет прав доступа. Пользователь %2 уже состоит в группе %3, "
                                  "но вошёл в систему раньше; войдите в систему заново")
                .arg(v.port, v.user, v.group);
        return QStringLiteral("Порт %1 не открывается: нет прав доступа. Добавьте пользователя %2 в группу %3 "
                              "(sudo usermod -aG %3 %2) и войдите в систему заново")
            .arg(v.port, v.user, v.group);
    case PortState::busy:
        // holder is empty when no lock file led to a running process; the text then names no
        // program.
        return v.holder.isEmpty()
                   ? QStringLiteral("Порт %1 занят другой программой; закройте её, и программатор будет найден")
                         .arg(v.port)
                   : QStringLiteral("Порт %1 занят другой программой (%2); закройте её, и программатор будет найден")
                         .arg(v.port, v.holder);
    case PortState::usable:
    case PortState::vanished:
    case PortState::unusable:
        // These states get an empty text.
        break;
    }
    return {};
}
