// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include "production/shared_stream.h"

// Lines to one of the process's streams, in UTF-8 whatever the locale.
class OutputLines {
public:
    explicit OutputLines(SharedStream& stream) : stream_(stream) {}
    void line(const QString& text) { stream_.write(text.toUtf8() + '\n'); }
    void lines(const QStringList& texts)
    {
        for (const QString& text : texts)
            line(text);
    }
    // An error or a notice of the program's own: "vostrel-cli: ...".
    void error(const QString& text) { line(error_text(text)); }
    static QString error_text(const QString& text) { return QStringLiteral("vostrel-cli: ") + text; }

    SharedStream& stream() { return stream_; }

private:
    SharedStream& stream_;
};
