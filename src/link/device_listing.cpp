// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/device_listing.h"

#include <cstring>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#endif

#if defined(Q_OS_LINUX)
namespace {
// A change made within the same tick of the file system's clock as the
// listing would leave the modification time where it was; a listing is
// trusted only once its directory has not changed for longer than any tick.
constexpr time_t settle_seconds = 2;

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
} // namespace
#endif

DeviceListing::DeviceListing(const QString& directory) : path_(directory.toLocal8Bit()) {}

QStringList DeviceListing::names()
{
    // Linux's /dev (devtmpfs, or a tmpfs) moves the time at every change; on
    // other systems the directory is read every time.
#if defined(Q_OS_LINUX)
    struct stat before {};
    if (::stat(path_.constData(), &before) != 0) {
        trusted_ = false;
        return read_names();
    }
    if (trusted_ && same_time(before.st_mtim, listed_mtime_))
        return names_;
    // The time is taken before the read, so a change during the read shows
    // as a newer time at the next call.
    names_ = read_names();
    listed_mtime_ = before.st_mtim;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    trusted_ = now.tv_sec - before.st_mtim.tv_sec >= settle_seconds;
    return names_;
#else
    return read_names();
#endif
}

QStringList DeviceListing::read_names() const
{
    QStringList names;
#if defined(Q_OS_UNIX)
    // A plain directory read: a stat() per entry would cost more than the
    // whole scan. Only names starting with "tty" can name a port on the
    // systems that list /dev, so only those become strings.
    DIR* dir = ::opendir(path_.constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "tty", 3) == 0)
            names << QString::fromLocal8Bit(entry->d_name);
    }
    ::closedir(dir);
#endif
    return names;
}
