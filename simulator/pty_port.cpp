// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty_port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

} // namespace

PtyPort::PtyPort()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        const int saved = errno;
        ::close(master_);
        errno = saved;
        fail("unlock");
    }
    path_ = name;

    // Holding a slave descriptor for our whole life keeps the master from seeing
    // a hang-up each time the host closes its side, and keeps the raw settings
    // in place between the host's opens. Raw from the start so that nothing is
    // echoed back or translated before the host configures the line.
    slave_keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_keeper_ < 0 || tcgetattr(slave_keeper_, &tio) != 0) {
        const int saved = errno;
        close();
        errno = saved;
        fail("slave");
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave_keeper_, TCSANOW, &tio) != 0) {
        const int saved = errno;
        close();
        errno = saved;
        fail("raw mode");
    }

    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyPort::~PtyPort()
{
    close();
}

void PtyPort::close()
{
    if (slave_keeper_ >= 0)
        ::close(slave_keeper_);
    if (master_ >= 0)
        ::close(master_);
    slave_keeper_ = -1;
    master_ = -1;
}

} // namespace sim
