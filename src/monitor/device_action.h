// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The actions whose availability the monitor decides.
enum class DeviceAction { prog, versia, burn, prin2_5V, prin0V };
