#pragma once

#include <functional>

#include <QString>

#include "link/timing.h"

class CommandOutput;
class LinkState;
class SerialLink;

// How a command's exchange asks for the port to be given back.
enum class PortReturn {
    closing, // connection closed, `state` set: the monitor reopens before it asks again
    open,    // connection left open: a burn the monitor follows
    release, // a refusal after taking the port: everything stays as it is
};

// The port as a command holds it, between taking it and giving it back.
class HeldPort {
public:
    HeldPort(LinkState& link, const Timing& timing) : link_(link), timing_(timing) {}

    // The port connection as it stands, open or not.
    SerialLink& connection();
    // The port connection, reopened with its settle wait when it was closed.
    // Throws LinkError when there is none yet or it cannot be reopened.
    SerialLink& open_connection();
    LinkState& link() { return link_; }

private:
    LinkState& link_;
    const Timing& timing_;
};

enum class CommandOutcome {
    done,     // the command ran and gave the port back as its exchange asked
    not_lent, // the monitor did not lend the port in time; nothing was done
    failed,   // cut short after the port was taken; the operator has been told why
};

// The frame every device command shares, written once: take the port
// (bounded), run the command's `body`, give the port back in the form the body
// names. When the body fails, the operator gets one line naming the command and
// the reason, a diagnostic line keeps the details, and the port goes back: in
// the closing form after a reply that did not come in time (so that a late
// answer cannot be taken for later data), released as it is after any other
// failure. No path leaves the port held.
// `failure_note`, when given, is a further diagnostic line after the failure's own text.
CommandOutcome run_device_command(LinkState& link, const Timing& timing, CommandOutput& out,
                                  const QString& command_name, const std::function<PortReturn(HeldPort&)>& body,
                                  const QString& failure_note = QString());

// The log line shown when the monitor does not lend the port in time.
QString port_wait_expired_text();
// The log line of a command cut short.
QString command_failed_text(const QString& command_name, const QString& reason);
// The log line of a command refused once it held the port: no key list of the kind it sends.
QString no_key_list_text(const QString& command_name, const QString& kind_name);
