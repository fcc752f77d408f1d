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
