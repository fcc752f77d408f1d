#pragma once

#include <functional>

#include <QString>

#include "link/timing.h"

class CommandOutput;
class LinkState;

// "Прожечь": the opening exchange of a burn. The port goes back with the
// connection open, so that the monitor reads the programmer's ticks and its
// completion byte. `confirm` asks the operator; anything but yes is no.
void burn_chip(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content,
               const std::function<bool()>& confirm);
