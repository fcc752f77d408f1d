// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/key_file_reader.h"

#include <QFile>
#include <QTextCodec>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace {

KeyFileText failure(const QString& file_name, const QString& reason)
{
    KeyFileText result;
    result.error = QStringLiteral("Файл %1 не загружен: %2").arg(file_name, reason);
    return result;
}

QString too_large_reason(qint64 size, qint64 max_bytes)
{
    return QStringLiteral("размер %1 байт больше допустимых для файла ключей %2 байт").arg(size).arg(max_bytes);
}

QString with_lf_line_ends(const QString& text)
{
    QString result;
    result.reserve(text.size());
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            result.append(QLatin1Char('\n'));
            if (i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            result.append(c);
        }
    }
    return result;
}

bool starts_with_byte_order_mark(const QByteArray& bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

#if defined(Q_OS_UNIX)
// Opened without blocking, so that a FIFO or a terminal chosen by mistake is
// refused at once instead of holding the window in open() or read(); the type
// and size are judged on the descriptor itself, not on a path that could change.
KeyFileText read_bytes(const QString& path, qint64 max_bytes, QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(path,
                       QStringLiteral("не удалось открыть (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(path, QStringLiteral("это не обычный файл"));
    }
    if (st.st_size > max_bytes) {
        ::close(fd);
        return failure(path, too_large_reason(st.st_size, max_bytes));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failure(path, QStringLiteral("не удалось открыть (%1)").arg(file.errorString()));
    }
    // One byte past the bound tells a file that grew after fstat().
    bytes = file.read(max_bytes + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(path, QStringLiteral("не удалось прочитать (%1)").arg(file.errorString()));
    if (bytes.size() > max_bytes)
        return failure(path, too_large_reason(bytes.size(), max_bytes));
    KeyFileText ok;
    ok.ok = true;
    return ok;
}
#else
KeyFileText read_bytes(const QString& path, qint64 max_bytes, QByteArray& bytes)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return failure(path, QStringLiteral("это не обычный файл"));
    if (info.size() > max_bytes)
        return failure(path, too_large_reason(info.size(), max_bytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(path, QStringLiteral("не удалось открыть (%1)").arg(file.errorString()));
    bytes = file.read(max_bytes + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(path, QStringLiteral("не удалось прочитать (%1)").arg(file.errorString()));
    if (bytes.size() > max_bytes)
        return failure(path, too_large_reason(bytes.size(), max_bytes));
    KeyFileText ok;
    ok.ok = true;
    return ok;
}
#endif

} // namespace

KeyFileText decode_key_text(const QByteArray& bytes, QTextCodec* codec, const QString& file_name)
{
    // IgnoreHeader keeps a byte-order mark in the text instead of dropping it.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // Bytes left over in the state are a sequence cut off by the end of the file.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return failure(file_name,
                       QStringLiteral("это не текст в кодировке %1").arg(QString::fromLatin1(codec->name())));
    KeyFileText result;
    result.ok = true;
    result.text = with_lf_line_ends(text);
    result.starts_with_bom = starts_with_byte_order_mark(bytes);
    result.bytes = bytes;
    return result;
}

KeyFileText read_key_file(const QString& local_path, qint64 max_bytes)
{
    QByteArray bytes;
    KeyFileText read = read_bytes(local_path, max_bytes, bytes);
    if (!read.ok)
        return read;
    return decode_key_text(bytes, QTextCodec::codecForLocale(), local_path);
}
