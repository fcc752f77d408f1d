// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <vector>

#include <QFile>
#include <QStringList>

#include "virtual_programmer.h"

// A port scan that finds the virtual programmers that are plugged in,
// as the real scan would find attached programmers.
inline std::function<QStringList()> scan_of(std::vector<sim::VirtualProgrammer*> programmers)
{
    return [programmers] {
        QStringList ports;
        // Asked of the programmer, not of /dev: a vanished terminal's number
        // may already belong to another process's terminal.
        for (auto* p : programmers) {
            if (p->plugged())
                ports << QString::fromStdString(p->port_path());
        }
        return ports;
    };
}
