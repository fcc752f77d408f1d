// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_file.h"

#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t speed_of(int baud_rate)
{
    switch (baud_rate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;
    }
}

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString port_lock_path(const QString& port_path)
{
    // Named as Qt's serial port names it, so that Qt programs and this one
    // see each other's locks: the path below /dev, slashes made underscores.
    // The device's own path, so that two names of one port (a link under
    // /dev/serial/by-id and the device) take one lock.
    const QString device = QFileInfo(port_path).canonicalFilePath();
    QString name = device.isEmpty() ? port_path : device;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                               "/var/lock/lockdev", "/run/lock"}) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isDir() && info.isWritable())
            return info.filePath() + QStringLiteral("/LCK..") + name;
    }
    return {};
}

PortFile::PortFile() = default;

PortFile::~PortFile()
{
    close();
}

PortFile::PortFile(PortFile&& other) noexcept
    : fd_(other.fd_), lock_(std::move(other.lock_)), failure_(other.failure_), error_(std::move(other.error_))
{
    other.fd_ = -1;
}

PortFile& PortFile::operator=(PortFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
        lock_ = std::move(other.lock_);
        failure_ = other.failure_;
        error_ = std::move(other.error_);
    }
    return *this;
}

void PortFile::fail(Failure failure, const QString& error)
{
    close();
    failure_ = failure;
    error_ = error;
}

bool PortFile::open(const QString& path, int baud_rate)
{
    close();
    failure_ = Failure::none;
    error_.clear();
    const QByteArray native = QFile::encodeName(path);
    fd_ = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        const Failure failure = error == ENOENT || error == ENODEV || error == ENXIO ? Failure::absent
                                : error == EACCES || error == EPERM                  ? Failure::permission_denied
                                : error == EBUSY                                     ? Failure::busy
                                                                                     : Failure::other;
        fail(failure, system_text(error));
        return false;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        fail(Failure::not_a_port, system_text(errno));
        return false;
    }
    const QString lock_path = port_lock_path(path);
    if (!lock_path.isEmpty()) {
        lock_ = std::make_unique<QLockFile>(lock_path);
        lock_->setStaleLockTime(0);
        if (!lock_->tryLock()) {
            lock_.reset();
            fail(Failure::busy, QStringLiteral("порт заблокирован другой программой"));
            return false;
        }
    }
    // Exclusive, so that no other open succeeds while this one holds the port
    // (root passes it; the lock above covers that case).
    if (::ioctl(fd_, TIOCEXCL) != 0 && errno != ENOTTY) {
        fail(Failure::other, system_text(errno));
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (baud_rate != 0) {
        const speed_t speed = speed_of(baud_rate);
        if (speed == B0 || ::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) {
            fail(Failure::other, QStringLiteral("скорость %1 бод не поддерживается").arg(baud_rate));
            return false;
        }
    }
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        fail(Failure::not_a_port, system_text(errno));
        return false;
    }
    return true;
}

void PortFile::close()
{
    if (fd_ >= 0) {
        // The exclusive mode outlives this descriptor when something else keeps
        // the device open (a pseudo-terminal's other side): give it up first.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}
