// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QString>

class SerialLink;

// The programmer did not send an awaited acknowledgement in time. Its text is
// meant for the operator's log.
class NoReplyError : public std::runtime_error {
public:
    explicit NoReplyError(const QString& what) : std::runtime_error(what.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// Why a command stopped when `expected` did not come in time, for the operator.
QString no_reply_text(std::uint8_t expected);

// Reads single bytes until `expected` arrives, passing over other bytes and
// empty reads; `expected_meaning` names it on the wire. `on_read` sees every
// read's result. Throws NoReplyError when `bound_ms` passes first, LinkError
// when the connection fails.
void await_reply(SerialLink& link, std::uint8_t expected, const QString& expected_meaning, int bound_ms,
                 const std::function<void(std::optional<std::uint8_t>)>& on_read = nullptr);
