// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/device_command.h"

#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "protocol/command_output.h"
#include "protocol/failure_account.h"

// Hands back the connection in whatever state it is in, open or closed, without reopening it.
SerialLink& HeldPort::as_is()
{
    return link_.serg();
}

// Goes through open_port, so an already open connection is left alone, and a stop during the
// settle wait throws StopRequested into the body.
SerialLink& HeldPort::opened()
{
    open_port(link_, context_.timing.settle_wait);
    return link_.serg();
}

QString HeldPort::port_name()
{
    return link_.serport();
}

QString port_wait_expired_text()
{
    return QStringLiteral("Порт программатора не освободился вовремя, команда отменена");
}

QString command_failed_text(const QString& command_name, const QString& reason)
{
    return QStringLiteral("Команда «%1» прервана: %2").arg(command_name, reason);
}

CommandOutcome run_device_command(LinkState& link, const Timing& timing, CommandOutput& out,
                                  const QString& command_name, const std::function<PortReturn(HeldPort&)>& body,
                                  const QString& failure_note)
{
    // A false return means either the bound passed or the program is closing; the stop flag tells
    // the two apart, and a stop writes no log line.
    if (!take_port(link, timing.take_port_bound)) {
        if (link.stop_requested())
            return CommandOutcome::stopped;
        out.append_log(port_wait_expired_text());
        return CommandOutcome::not_lent;
    }
    // The context and HeldPort exist only for this call, and HeldPort keeps a reference to the
    // context, so the body must not keep the port beyond its return.
    const FlowContext context{timing, out, link.stop()};
    HeldPort port(link, context);
    try {
        switch (body(port)) {
        case PortReturn::closing:
            return_port(link, ReturnForm::closing);
            break;
        case PortReturn::open:
            return_port(link, ReturnForm::open);
            break;
        case PortReturn::release:
            release_port(link);
            break;
        }
        return CommandOutcome::done;
    } catch (...) {
        // Runs inside catch (...), so it classifies whatever exception the body or the hand-over
        // threw.
        const FailureAccount failure = account_for_current_failure();
        // A stop releases the port as it is and tells the operator nothing.
        if (failure.kind == FailureKind::stopped) {
            release_port(link);
            return CommandOutcome::stopped;
        }
        out.diagnostic(failure.detail);
        if (!failure_note.isEmpty())
            out.diagnostic(failure_note);
        out.append_log(command_failed_text(command_name, operator_reason(failure)));
        // The closing form sets `state`, so the monitor reopens the connection before it asks the
        // chip again.
        if (failure.kind == FailureKind::no_reply)
            return_port(link, ReturnForm::closing);
        else
            release_port(link);
        return CommandOutcome::failed;
    }
}
