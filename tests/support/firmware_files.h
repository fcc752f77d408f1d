// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The files avrdude takes from the working directory, made for a test.

inline QByteArray intel_hex(const QByteArray& data)
{
    QByteArray hex;
    for (int offset = 0; offset < data.size(); offset += 16) {
        const QByteArray chunk = data.mid(offset, 16);
        QByteArray record;
        record.append(char(chunk.size()));
        record.append(char(offset >> 8));
        record.append(char(offset & 0xFF));
        record.append(char(0));
        record.append(chunk);
        std::uint8_t sum = 0;
        for (char c : record)
            sum = std::uint8_t(sum + std::uint8_t(c));
        record.append(char(std::uint8_t(-sum)));
        hex += ":" + record.toHex().toUpper() + "\n";
    }
    return hex + ":00000001FF\n";
}

// A small image with no two neighbouring bytes alike, so a shifted write shows.
inline QByteArray firmware_image()
{
    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image.append(char((i * 37 + 11) & 0xFF));
    return image;
}

inline bool write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The update takes avrdude.conf and firmware.hex from the current directory,
// so each test gets a directory of its own and the old one back afterwards.
class WorkDir {
public:
    WorkDir() : previous_(QDir::currentPath()) { entered_ = dir_.isValid() && QDir::setCurrent(dir_.path()); }
    ~WorkDir() { QDir::setCurrent(previous_); }
    bool ready() const { return entered_; }
    QString path() const { return dir_.path(); }
    bool provide_tool_files(const QByteArray& hex)
    {
        return QFile::copy("/etc/avrdude.conf", dir_.filePath("avrdude.conf")) &&
               write_file(dir_.filePath("firmware.hex"), hex);
    }

private:
    QTemporaryDir dir_;
    QString previous_;
    bool entered_ = false;
};
