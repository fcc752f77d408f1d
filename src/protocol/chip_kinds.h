// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two chip kinds as the exchanges name them.
enum class BurnKind { olva, kirn };

// The two PRIN levels of an OLVA chip.
enum class PrinLevel { soft_3_5V, hard_0V };
