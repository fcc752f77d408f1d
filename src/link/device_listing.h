#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <ctime>

// The names in a device directory that can name a port, read again only when
// the directory has changed. The monitor rescans every few hundred
// milliseconds while no programmer is attached; reading /dev each time was
// most of what the idle program cost. A port appears or vanishes only with an
// entry of /dev, and every such change moves the directory's modification
// time, which one stat() shows.
class DeviceListing {
public:
    explicit DeviceListing(QString directory = QStringLiteral("/dev"));

    // The names starting with "tty", in listing order.
    QStringList names();

private:
    QStringList read_names() const;

    QString directory_;
    QStringList names_;
    bool trusted_ = false;
    timespec listed_mtime_{};
};
