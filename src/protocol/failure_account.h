// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What ended a flow early, as both frames (the window's command, a
// vostrel-cli port's run) read it.
enum class FailureKind {
    no_reply, // an awaited acknowledgement did not come in time
    lost,     // the connection failed: absent, vanished, not writable
    stopped,  // the run was asked to stop
    other,
};

struct FailureAccount {
    FailureKind kind = FailureKind::other;
    QString detail; // the failure's own text, for a diagnostic line
};

// The account of the exception being handled; call it inside a catch block.
FailureAccount account_for_current_failure();

// The window's reason for its log line "Команда «…» прервана: <reason>".
QString operator_reason(const FailureAccount& account);
