#pragma once

#include <QString>

// Diagnostic lines go to standard output, never to the window, and are flushed
// at once so that a line is not lost when the process dies right after it.
void diagnostic(const QString& line);
