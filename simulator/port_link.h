// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace sim {

// A symbolic link to the terminal. A dangling link left by a simulator that
// was killed is replaced; anything else already at the path is left alone.
bool make_port_link(const std::string& link_path, const std::string& target);
// Removes the link only while it still points at `target`.
void remove_port_link(const std::string& link_path, const std::string& target);

} // namespace sim
