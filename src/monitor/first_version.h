// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/version_gate.h"

class LinkState;
struct FlowContext;

// `first_version`, as the monitor runs it: a forced board kind passes at once
// with no exchange; otherwise the gate reads the report on a connection of its
// own on the selected port, one that closing the program interrupts.
GateOutcome first_version(LinkState& link, const FlowContext& context);
