#pragma once

#include <functional>
#include <vector>

#include <QFile>
#include <QStringList>

#include "virtual_programmer.h"

// A port scan that finds the virtual programmers whose terminals still exist,
// as the real scan would find attached programmers.
inline std::function<QStringList()> scan_of(std::vector<sim::VirtualProgrammer*> programmers)
{
    return [programmers] {
        QStringList ports;
        for (auto* p : programmers) {
            const QString path = QString::fromStdString(p->port_path());
            if (QFile::exists(path))
                ports << path;
        }
        return ports;
    };
}
