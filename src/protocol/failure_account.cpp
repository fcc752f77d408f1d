// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/failure_account.h"

#include <exception>

#include "link/link_error.h"
#include "protocol/await_reply.h"

// Rethrows the exception being handled and lets the handlers sort it. The first matching handler
// wins, so NoReplyError is tested before LinkError and std::exception before the catch-all. Called
// outside a catch block, the bare throw has nothing to rethrow and the program terminates.
FailureAccount account_for_current_failure()
{
    try {
        throw;
    } catch (const NoReplyError& error) {
        return {FailureKind::no_reply, error.text()};
    } catch (const LinkError& error) {
        return {FailureKind::lost, error.text()};
    } catch (const StopRequested& error) {
        // StopRequested's text comes from what(), while the two handlers above take text().
        return {FailureKind::stopped, QString::fromStdString(error.what())};
    } catch (const std::exception& error) {
        return {FailureKind::other, QString::fromStdString(error.what())};
    } catch (...) {
        // A thrown value of any other type still gets an account, with a fixed text.
        return {FailureKind::other, QStringLiteral("unknown failure")};
    }
}

// Only no_reply and lost get wording added. For example, lost with detail "port vanished" gives
// "нет связи с программатором (port vanished)". Stopped and other give the detail as it stands.
QString operator_reason(const FailureAccount& account)
{
    switch (account.kind) {
    case FailureKind::no_reply:
        // Given back closed, so that a late answer cannot be read as later data.
        return account.detail + QStringLiteral("; соединение закрыто");
    case FailureKind::lost:
        return QStringLiteral("нет связи с программатором (%1)").arg(account.detail);
    case FailureKind::stopped:
    case FailureKind::other:
        break;
    }
    return account.detail;
}
