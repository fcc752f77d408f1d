// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <sys/types.h>

// The names of a user and a group, or their numbers when the system knows no
// name. Safe on any thread: lanes ask from their own threads at once, and
// getpwuid's shared buffer is not.
QString account_user_name(uid_t uid);
// Empty when the system knows no name for it.
QString known_user_name(uid_t uid);
QString account_group_name(gid_t gid);
