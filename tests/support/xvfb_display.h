// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// An X server of the test's own (Xvfb), started before QApplication so that
// the application opens on it with the xcb platform, as on a desktop. Made
// before any thread is started: it forks. The server ends with the test, even
// when the test dies.
class XvfbDisplay {
public:
    explicit XvfbDisplay(int bound_ms = 10000)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            failure_ = "no pipe for Xvfb's display number";
            return;
        }
        // Made before the fork: only async-signal-safe calls follow it in the child.
        const std::string fd_text = std::to_string(ready[1]);
        const char* const argv[] = {"Xvfb",         "-displayfd", fd_text.c_str(), "-screen",  "0",
                                    "1280x1024x24", "-nolisten",  "tcp",           "-noreset", nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The write end stays open across exec: Xvfb writes the number to it.
            fcntl(ready[1], F_SETFD, 0);
            execvp(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        close(ready[1]);
        if (pid_ < 0) {
            close(ready[0]);
            failure_ = "fork failed";
            return;
        }
        std::string number;
        pollfd wait_for{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait_for, 1, bound_ms) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (c != '\n' || number.empty()) {
            failure_ = "Xvfb gave no display number (is the package xvfb installed?)";
            return;
        }
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~XvfbDisplay()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        // A server that has not ended within moments is killed outright.
        for (int tries = 0; tries < 100; ++tries) {
            if (waitpid(pid_, nullptr, WNOHANG) != 0)
                return;
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ready() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
};
