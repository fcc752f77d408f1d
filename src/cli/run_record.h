#pragma once

#include <memory>
#include <mutex>

#include <QFile>
#include <QString>
#include <QStringList>

struct KeyInput;
struct PortOutcome;

// The production record: one CSV line per port and run, appended. The file is
// opened for appending only, so earlier lines are never rewritten; a line goes
// out in one write as soon as its port has finished, so a run cut short keeps
// the lines of the ports that ended.
class RunRecord {
public:
    // Opens `path` for appending and writes the header when the file is new
    // or empty; nothing, with the reason in `error`, when it cannot.
    static std::unique_ptr<RunRecord> open(const QString& path, QString& error);

    // Thread-safe. False when the line could not be written whole.
    bool append(const QString& command, const PortOutcome& outcome, const KeyInput* keys);

private:
    static QStringList header();
    static QStringList fields(const QString& command, const PortOutcome& outcome, const KeyInput* keys);
    explicit RunRecord(const QString& path) : file_(path) {}
    bool write_line(const QStringList& fields);

    std::mutex mutex_;
    QFile file_;
};

// One CSV line (RFC 4180 quoting), without its line end.
QString csv_line(const QStringList& fields);
