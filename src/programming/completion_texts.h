#pragma once

#include <QString>

#include "programming/burn_exchange.h"
#include "programming/prin_exchange.h"

// The lines that tell the operator a chip took what was sent: the window's log
// and the command-line tool's result say the same.
QString ram_load_completed_text();
QString burn_completed_text(BurnKind kind);
QString prin_set_text(PrinLevel level);
