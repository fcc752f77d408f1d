// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QList>
#include <QStringList>

#include "link/port_probe.h"

class DeviceListing;

enum class SystemKind { windows, linux_system, cygwin, macos, other };

// The kind of system this build runs on.
SystemKind current_system_kind();

// The candidate ports of a kind of system, in candidate order. `device_files`
// is the listing of /dev in the order the directory yields it (unused on
// Windows). Throws std::runtime_error("Unsupported platform") for other systems.
QStringList port_candidates(SystemKind kind, const QStringList& device_files);

// The names in /dev that can name a port (those starting with "tty"), in
// listing order; none on Windows, whose ports are not files.
QStringList list_device_files();

// `serial_ports`: the candidates that can be opened, in candidate order.
QStringList serial_ports();
QStringList serial_ports(SystemKind kind, const QStringList& device_files,
                         const std::function<bool(const QString&)>& can_open);

// A scan with the reasons behind the ports it left out. Constructible from a
// plain list, so that a scan stand-in that only finds ports stays one line.
struct PortScanResult {
    PortScanResult() = default;
    PortScanResult(QStringList usable_ports) : usable(std::move(usable_ports)) {}

    QStringList usable;
    // Candidates refused for a reason the operator can fix (no rights, held by
    // another program), in candidate order; placeholders without hardware are not among them.
    QList<PortVerdict> problems;
};

// `serial_ports` with the reasons: same candidates, same probes, same result.
// /dev is read again only when `listing` sees it changed; the probes run at
// every scan all the same, since a port's rights or holder change without a
// word from /dev.
PortScanResult scan_ports_explained(DeviceListing& listing);
PortScanResult scan_ports_explained(SystemKind kind, const QStringList& device_files,
                                    const std::function<PortVerdict(const QString&)>& probe);
