// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QString>

#include "link/timing.h"

class ChipWorkWatch;
class CommandOutput;
class LinkState;

// "Прожечь": the opening exchange of a burn. The port goes back with the
// connection open, so that the monitor reads the programmer's ticks and its
// completion byte. `confirm` asks the operator; anything but yes is no.
void burn_chip(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content,
               const std::function<bool()>& confirm);

// The same in its two halves, for a window that asks the question on its own
// thread and waits elsewhere. Before the question: false, with the refusal in
// the log, when there is nothing to burn; `kirn` is the kind the burn is for,
// as the monitor last identified it.
bool burn_may_ask(LinkState& link, CommandOutput& out, const QString& file_content, bool& kirn);
// After the operator's answer: the declined burn gives the port back closed,
// the confirmed one burns the kind chosen before the question. `watch`, when
// given, is told of the confirmed burn once it holds the port: just before its
// first byte (and may hold it back), and when it ends short of the programmer.
void burn_answered(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content, bool kirn,
                   bool confirmed, ChipWorkWatch* watch = nullptr);
