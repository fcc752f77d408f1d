// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>

#include <QString>

// Where diagnostic lines go: details for whoever reads the program's output,
// never shown in the window. The window writes them to standard output,
// vostrel-cli to its trace or standard error, tests keep them.
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    // May be called from any thread.
    virtual void diagnostic(const QString& line) = 0;
};

// Lines to a stdio stream, each flushed at once, so that a line is not lost
// when the process dies right after it.
class StreamDiagnostics : public DiagnosticSink {
public:
    explicit StreamDiagnostics(std::FILE* stream) : stream_(stream) {}
    void diagnostic(const QString& line) override;

private:
    std::FILE* stream_;
};
