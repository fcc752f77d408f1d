// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class SerialLink;

// The connection a flow works on, as its holder lends it: the window's port
// connection during a hand-over, or a vostrel-cli port's own connection. The
// two differ only in how the port is got and given back.
class HeldConnection {
public:
    virtual ~HeldConnection() = default;
    // The connection as it stands, open or not.
    virtual SerialLink& as_is() = 0;
    // The connection, opened and settled when it was not open. Throws
    // LinkError when it cannot be, StopRequested when a stop comes first.
    virtual SerialLink& opened() = 0;
    virtual QString port_name() = 0;
};
