#pragma once

#include <memory>

#include <QFile>
#include <QString>

// What the window shows, one line per change, stamped with the monotonic
// clock: "<seconds.microseconds> <what> <text>". Written only when the
// environment names a file in VOSTREL_UI_TRACE, for the benchmarks and the
// package's smoke test, which must see what an operator would see and when.
class UiTrace {
public:
    // Null unless VOSTREL_UI_TRACE names a file that can be opened for appending.
    static std::unique_ptr<UiTrace> from_environment();

    void record(const char* what, const QString& text);

private:
    QFile file_;
};
