#pragma once

#include <functional>

#include <QStringList>

enum class SystemKind { windows, linux_system, cygwin, macos, other };

// The kind of system this build runs on.
SystemKind current_system_kind();

// The candidate ports of a kind of system, in candidate order. `device_files`
// is the listing of /dev in the order the directory yields it (unused on
// Windows). Throws std::runtime_error("Unsupported platform") for other systems.
QStringList port_candidates(SystemKind kind, const QStringList& device_files);

// The names in /dev, in listing order.
QStringList list_device_files();

// `serial_ports`: the candidates that can be opened, in candidate order.
QStringList serial_ports();
QStringList serial_ports(SystemKind kind, const QStringList& device_files,
                         const std::function<bool(const QString&)>& can_open);
