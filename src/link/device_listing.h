// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ctime>

// The names in a device directory that can name a port, read again only when
// the directory has changed. The monitor rescans every few hundred
// milliseconds while no programmer is attached; reading /dev each time was
// most of what the idle program cost. A port appears or vanishes only with an
// entry of /dev, and every such change moves the directory's modification
// time, which one stat() shows.
class DeviceListing {
public:
    explicit DeviceListing(const QString& directory = QStringLiteral("/dev"));

    // The names starting with "tty", in listing order; none where the
    // system has no such directory (Windows).
    QStringList names();

private:
    QStringList read_names() const;

    QByteArray path_; // the directory, as the system names it
    QStringList names_;
    bool trusted_ = false;
    timespec listed_mtime_{};
};
