// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/csv_record.h"

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "record/csv_text.h"
#include "record/record.h"

namespace {

// The directory's entry of a new file reaches the disk only with the directory.
void sync_folder_of(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

class CsvRecord : public Record {
public:
    explicit CsvRecord(const QString& path) : file_(path) {}

    bool open(QString& error)
    {
        const bool existed = file_.exists();
        // Unbuffered: each line reaches the file in one write, which O_APPEND
        // keeps whole and at the end even when another run appends to the same file.
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            error = QStringLiteral("cannot open the record %1 for appending: %2")
                        .arg(file_.fileName(), file_.errorString());
            return false;
        }
        if (file_.size() == 0) {
            try {
                write_line(csv_record_header());
            } catch (const RecordError& e) {
                error = e.text();
                return false;
            }
        }
        if (!existed)
            sync_folder_of(file_.fileName());
        return true;
    }

    RowId begin(const RecordRow&) override { return RowId{new_row_uid()}; }

    void finish(const RowId&, const RecordRow& row) override { append(row); }

    void append(const RecordRow& row) override
    {
        if (row.result == RecordResult::started)
            throw RecordError(QStringLiteral("a row for %1 needs a result, passed or failed").arg(shown_name()));
        std::lock_guard<std::mutex> lock(mutex_);
        write_line(fields(row));
    }

    QString shown_name() const override { return file_.fileName(); }

    QList<StoredRow> rows() override
    {
        QFile in(file_.fileName());
        if (!in.open(QIODevice::ReadOnly))
            throw RecordError(QStringLiteral("cannot read the record %1: %2").arg(shown_name(), in.errorString()));
        QList<QStringList> records = csv_records(QString::fromUtf8(in.readAll()));
        if (!records.isEmpty() && records.first() == csv_record_header())
            records.removeFirst();
        QList<StoredRow> out;
        for (const QStringList& f : records) {
            if (f.size() != csv_record_header().size())
                throw RecordError(QStringLiteral("the record %1 has a line of %2 fields, not %3")
                                      .arg(shown_name())
                                      .arg(f.size())
                                      .arg(csv_record_header().size()));
            StoredRow s;
            RecordRow& r = s.row;
            r.time_utc = record_time_from_text(f[0]);
            r.command = f[1];
            r.port = f[2];
            r.serial_number = f[3];
            r.chip = f[4];
            r.key_file = f[5];
            r.key_file_sha256 = f[6];
            const bool passed = f[7] == QLatin1String("succeeded");
            r.result = passed ? RecordResult::passed : RecordResult::failed;
            // Earlier versions repeated "succeeded" as the reason of a success.
            r.reason = passed ? QString() : f[8];
            r.duration_ms = f[9].toDouble();
            out << s;
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const StoredRow& a, const StoredRow& b) { return a.row.time_utc < b.row.time_utc; });
        return out;
    }

    RecordTotals totals_today(const QString&, const QString& key_file_sha256, const QString& command) override
    {
        // The lines name no station: a CSV record is one station's own file.
        const QDateTime since = start_of_today_utc();
        RecordTotals t;
        for (const StoredRow& s : rows()) {
            if (s.row.time_utc < since || s.row.key_file_sha256 != key_file_sha256 || s.row.command != command)
                continue;
            if (s.row.result == RecordResult::passed)
                ++t.passed;
            else
                ++t.failed;
        }
        return t;
    }

    QList<SummaryLine> summary(const SummaryFilter& filter) override
    {
        if (!filter.station.isEmpty())
            throw RecordError(
                QStringLiteral("the CSV record %1 names no stations: ask it without a station").arg(shown_name()));
        return summarize(rows(), filter);
    }

private:
    static QStringList fields(const RecordRow& r)
    {
        return {record_time_text(r.time_utc),
                r.command,
                r.port,
                r.serial_number,
                r.chip,
                r.key_file,
                r.key_file_sha256,
                r.result == RecordResult::passed ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                r.result == RecordResult::passed ? QString() : r.reason,
                QString::number(qRound64(r.duration_ms))};
    }

    // The line is on the disk, not in a cache, when this returns.
    void write_line(const QStringList& fields)
    {
        const QByteArray line = csv_line(fields).toUtf8() + '\n';
        if (file_.write(line) != line.size())
            throw RecordError(
                QStringLiteral("cannot write to the record %1: %2").arg(file_.fileName(), file_.errorString()));
        if (::fsync(file_.handle()) != 0)
            throw RecordError(
                QStringLiteral("cannot flush the record %1 to the disk: %2").arg(file_.fileName(), qt_error_string()));
    }

    std::mutex mutex_;
    QFile file_;
};

} // namespace

QStringList csv_record_header()
{
    return export_header().mid(0, 10);
}

std::unique_ptr<Record> open_csv_record(const QString& path, QString& error)
{
    auto record = std::make_unique<CsvRecord>(path);
    if (!record->open(error))
        return nullptr;
    return record;
}
