// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_scan.h"

#include <stdexcept>

#include "link/device_listing.h"

namespace {
// Windows candidates are COM1 through COM256, numbered from 1, and every one is probed, since
// Windows ports are not files that can be listed.
constexpr int windows_port_count = 256;

bool is_letter(QChar c)
{
    // Only ASCII letters count, so a digit at position 3 (tty1) or any non-Latin character rejects
    // the name.
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}
} // namespace

SystemKind current_system_kind()
{
#if defined(Q_OS_WIN)
    return SystemKind::windows;
#elif defined(Q_OS_CYGWIN)
    return SystemKind::cygwin;
#elif defined(Q_OS_LINUX)
    return SystemKind::linux_system;
#elif defined(Q_OS_MACOS)
    return SystemKind::macos;
#else
    return SystemKind::other;
#endif
}

// Example on Linux: device_files {"tty", "tty1", "ttyUSB0", "ttyS0"} gives "/dev/ttyUSB0",
// "/dev/ttyS0" in listing order. "tty" is too short and "tty1" has a digit after "tty". On Windows
// device_files is ignored.
QStringList port_candidates(SystemKind kind, const QStringList& device_files)
{
    QStringList candidates;
    switch (kind) {
    case SystemKind::windows:
        for (int number = 1; number <= windows_port_count; ++number)
            candidates << QStringLiteral("COM%1").arg(number);
        return candidates;
    case SystemKind::linux_system:
    case SystemKind::cygwin:
        // tty followed by a letter: ttyS0, ttyUSB0, ttyACM0, not tty or the consoles tty1...
        for (const QString& name : device_files) {
            if (name.size() > 3 && name.startsWith(QLatin1String("tty")) && is_letter(name.at(3)))
                candidates << QStringLiteral("/dev/") + name;
        }
        return candidates;
    case SystemKind::macos:
        for (const QString& name : device_files) {
            // Only names beginning "tty." are kept on macOS, for instance "tty.usbserial" becomes
            // "/dev/tty.usbserial"; every other entry is skipped.
            if (name.startsWith(QLatin1String("tty.")))
                candidates << QStringLiteral("/dev/") + name;
        }
        return candidates;
    case SystemKind::other:
        break;
    }
    // SystemKind::other leaves the switch and reaches this throw, so callers on an unknown system
    // get an exception rather than an empty list.
    throw std::runtime_error("Unsupported platform");
}

QStringList list_device_files()
{
    return DeviceListing().names();
}

QStringList serial_ports(SystemKind kind, const QStringList& device_files,
                         const std::function<bool(const QString&)>& can_open)
{
    QStringList usable;
    for (const QString& name : port_candidates(kind, device_files)) {
        if (can_open(name))
            usable << name;
    }
    return usable;
}

QStringList serial_ports()
{
    const SystemKind kind = current_system_kind();
    // Windows candidates do not come from /dev, so the directory is not read there.
    const QStringList files = kind == SystemKind::windows ? QStringList() : list_device_files();
    return serial_ports(kind, files, probe_port);
}

// Each candidate is probed exactly once. A usable one goes to usable, in candidate order, so that
// list matches serial_ports given an equivalent probe. A refusal goes to problems only when
// port_problem_text has words for it and the name is not a placeholder. Every other refusal is
// dropped without a trace.
PortScanResult scan_ports_explained(SystemKind kind, const QStringList& device_files,
                                    const std::function<PortVerdict(const QString&)>& probe)
{
    PortScanResult result;
    for (const QString& name : port_candidates(kind, device_files)) {
        const PortVerdict verdict = probe(name);
        if (verdict.state == PortState::usable)
            result.usable << name;
        else if (!port_problem_text(verdict).isEmpty() && !is_placeholder_port(name))
            result.problems << verdict;
    }
    return result;
}

PortScanResult scan_ports_explained(DeviceListing& listing)
{
    const SystemKind kind = current_system_kind();
    // Names come from the caller's DeviceListing, not from a fresh one as in list_device_files, so
    // one listing object serves repeated scans.
    const QStringList files = kind == SystemKind::windows ? QStringList() : listing.names();
    return scan_ports_explained(kind, files, probe_port_verdict);
}
