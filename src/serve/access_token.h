// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

// The token a client of the line's interface must give (Authorization:
// Bearer TOKEN), read from a file only its owner can read. Only its SHA-256
// is kept, and a token given is compared with it in constant time, so that
// neither the time of the comparison nor the token's length tells anything.
class AccessToken {
public:
    // The fewest characters a token may have: a short one can be guessed.
    static constexpr int shortest = 16;

    // Reads the token from the first line of `path`: a regular file of the
    // user that runs this, that neither its group nor others may read or
    // write, holding printable characters without spaces. Nothing, with the
    // reason in `error`, otherwise.
    static std::optional<AccessToken> read(const QString& path, QString& error);
    static AccessToken of(const QByteArray& token);

    // Whether an Authorization header's value carries this token.
    bool accepts(const std::string& authorization) const;

private:
    explicit AccessToken(const QByteArray& digest) : digest_(digest) {}

    QByteArray digest_;
};
