// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QString>

#include "link/timing.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"

class CommandOutput;
class LinkState;
class SerialLink;

// How a command's body asks for the port to be given back.
enum class PortReturn {
    closing, // connection closed, `state` set: the monitor reopens before it asks again
    open,    // connection left open: a burn the monitor follows
    release, // a refusal after taking the port: everything stays as it is
};

// The port connection as a window command holds it, between taking it and
// giving it back: the port connection, reopened with its settle wait when a
// flow needs it open.
class HeldPort : public HeldConnection {
public:
    HeldPort(LinkState& link, const FlowContext& context) : link_(link), context_(context) {}

    SerialLink& as_is() override;
    SerialLink& opened() override;
    QString port_name() override;
    LinkState& link() { return link_; }
    const FlowContext& context() const { return context_; }

private:
    LinkState& link_;
    const FlowContext& context_;
};

enum class CommandOutcome {
    done,     // the command ran and gave the port back as its body asked
    not_lent, // the monitor did not lend the port in time; nothing was done
    failed,   // cut short after the port was taken; the operator has been told why
    stopped,  // the program is closing: ended at once, the port given back as it was
};

// The window's frame around every device command, written once: take the
// port (bounded), run the command's `body`, give the port back in the form the
// body names. When the body fails, the operator gets one line naming the
// command and the reason, a diagnostic line keeps the details (followed by
// `failure_note` when given), and the port goes back: in the closing form
// after a reply that did not come in time (so that a late answer cannot be
// taken for later data), released as it is after any other failure. No path
// leaves the port held.
CommandOutcome run_device_command(LinkState& link, const Timing& timing, CommandOutput& out,
                                  const QString& command_name, const std::function<PortReturn(HeldPort&)>& body,
                                  const QString& failure_note = QString());

// The log line shown when the monitor does not lend the port in time.
QString port_wait_expired_text();
// The log line of a command cut short.
QString command_failed_text(const QString& command_name, const QString& reason);
