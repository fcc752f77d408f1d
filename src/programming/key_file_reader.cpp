#include "programming/key_file_reader.h"

#include <QByteArray>
#include <QFile>
#include <QTextCodec>

namespace {

KeyFileText failure(const QString& error)
{
    return {false, QString(), error};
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

} // namespace

KeyFileText read_key_file(const QString& local_path)
{
    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Не удалось открыть файл ключей %1: %2").arg(local_path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failure(QStringLiteral("Не удалось прочитать файл ключей %1: %2").arg(local_path, file.errorString()));

    QTextCodec* codec = QTextCodec::codecForLocale();
    // IgnoreHeader keeps a byte-order mark in the text instead of dropping it.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // Bytes left over in the state are a sequence cut off by the end of the file.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return failure(QStringLiteral("Файл ключей %1 не является текстом в кодировке %2")
                           .arg(local_path, QString::fromLatin1(codec->name())));
    return {true, with_lf_line_ends(text), QString()};
}
