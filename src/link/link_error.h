// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// A failed open, reopen, write or read of a programmer connection. Callers
// write its text as a diagnostic line and end the operation.
class LinkError : public std::runtime_error {
public:
    explicit LinkError(const QString& what) : std::runtime_error(what.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// The run was asked to stop (the window closes, the operator pressed Ctrl+C
// twice): whatever waited ends at once. No failure of the programmer's, so
// nothing is said about it.
class StopRequested : public std::runtime_error {
public:
    StopRequested() : std::runtime_error("stop requested") {}
};
