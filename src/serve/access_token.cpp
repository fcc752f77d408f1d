// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/access_token.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>

namespace {

QByteArray digest_of(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// A token file is a line and its end; anything longer is no token file.
constexpr qint64 longest_file = 4096;

} // namespace

AccessToken AccessToken::of(const QByteArray& token)
{
    return AccessToken(digest_of(token));
}

std::optional<AccessToken> AccessToken::read(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    // The checks are made on the file opened, not on its name, so that the
    // file cannot be swapped between them.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = QStringLiteral("cannot read the token file %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    struct stat st {};
    QByteArray text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = QStringLiteral("the token file %1 is not a regular file").arg(path);
    } else if (st.st_uid != ::geteuid()) {
        error = QStringLiteral("the token file %1 belongs to another user; it must be the file of the user that "
                               "runs serve")
                    .arg(path);
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = QStringLiteral("the token file %1 can be read or written by others (mode %2); only its owner may "
                               "(chmod 600 %1)")
                    .arg(path, QString::number(st.st_mode & 0777, 8).rightJustified(3, QLatin1Char('0')));
    } else if (st.st_size > longest_file) {
        error =
            QStringLiteral("the token file %1 is larger than %2 bytes; it holds one line").arg(path).arg(longest_file);
    } else {
        text.resize(static_cast<int>(st.st_size));
        const ssize_t n = ::read(fd, text.data(), static_cast<size_t>(text.size()));
        if (n != text.size())
            error = QStringLiteral("cannot read the token file %1").arg(path);
    }
    ::close(fd);
    if (!error.isEmpty())
        return std::nullopt;
    const int end = text.indexOf('\n');
    const QByteArray token = (end < 0 ? text : text.left(end)).trimmed();
    for (const char c : token) {
        if (c < 0x21 || c > 0x7e) {
            error = QStringLiteral("the token in %1 holds a space or a character other than printable ASCII").arg(path);
            return std::nullopt;
        }
    }
    if (token.size() < shortest) {
        error = QStringLiteral("the token in %1 has %2 characters; it needs at least %3 (for instance: head -c 24 "
                               "/dev/urandom | base64 > %1)")
                    .arg(path)
                    .arg(token.size())
                    .arg(shortest);
        return std::nullopt;
    }
    return AccessToken(digest_of(token));
}

bool AccessToken::accepts(const std::string& authorization) const
{
    // "Bearer" in any case, as HTTP's schemes are.
    const std::string scheme = "bearer ";
    if (authorization.size() <= scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i])
            return false;
    }
    const QByteArray given =
        QByteArray(authorization.data() + scheme.size(), static_cast<int>(authorization.size() - scheme.size()))
            .trimmed();
    const QByteArray digest = digest_of(given);
    unsigned char difference = 0;
    for (int i = 0; i < digest_.size(); ++i)
        difference |= static_cast<unsigned char>(digest.at(i) ^ digest_.at(i));
    return difference == 0;
}
