// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/csv_record.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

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

QString error_text(int error)
{
    // The C library's words ("No space left on device") read as if the
    // device were full; the line's lead needs to know that the disk is.
    if (error == ENOSPC)
        return QStringLiteral("no space left on the device");
    return qt_error_string(error);
}

// The file's lock between processes (and between records of one process, each
// with its own descriptor), held for one header or line: writers that hold it
// never see each other's half-written line, nor cut one back.
class FileLock {
public:
    FileLock(int fd, const QString& path, int bound_ms) : fd_(fd)
    {
        const QDeadlineTimer deadline(bound_ms);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
                throw RecordError(
                    QStringLiteral("the record %1 stayed locked by another writer past the wait bound").arg(path));
            QThread::msleep(5);
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    const int fd_;
};

// The columns of earlier versions' files, which keep them (see
// append_whole()), then the job's four.
constexpr int earlier_field_count = 10;
constexpr int field_count = 14;

// The row a line of the file holds; nothing when the line is damaged (cut
// short by a full disk, or two lines run together). `width`: the columns of
// the file's header, or 0 before any header.
std::optional<RecordRow> row_of(const QStringList& f, int width)
{
    if (width != 0 ? f.size() != width : f.size() != field_count && f.size() != earlier_field_count)
        return std::nullopt;
    RecordRow r;
    r.time_utc = record_time_from_text(f[0]);
    r.command = f[1];
    r.port = f[2];
    r.serial_number = f[3];
    r.chip = f[4];
    r.key_file = f[5];
    r.key_file_sha256 = f[6];
    if (f[7] == QLatin1String("succeeded"))
        r.result = RecordResult::passed;
    else if (f[7] == QLatin1String("failed"))
        r.result = RecordResult::failed;
    else if (f[7] == QLatin1String("interrupted"))
        r.result = RecordResult::interrupted;
    else
        return std::nullopt;
    // Earlier versions repeated "succeeded" as the reason of a success.
    r.reason = r.result == RecordResult::passed ? QString() : f[8];
    bool number = false;
    r.duration_ms = f[9].toDouble(&number);
    if (!r.time_utc.isValid() || r.command.isEmpty() || !number)
        return std::nullopt;
    if (f.size() == field_count) {
        r.job_sha256 = f[10];
        r.lot = f[11];
        r.label = f[12];
        r.firmware_version = f[13];
    }
    return r;
}

// The header of a file as earlier versions made it, with the ten columns
// they knew.
QStringList earlier_header()
{
    return csv_record_header().mid(0, earlier_field_count);
}

class CsvRecord : public Record {
public:
    CsvRecord(const QString& path, int lock_bound_ms) : path_(path), lock_bound_ms_(lock_bound_ms) {}

    ~CsvRecord() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool open(QString& error)
    {
        const QByteArray name = QFile::encodeName(path_);
        const bool existed = QFileInfo::exists(path_);
        // Readable too: a line cut short is found by its last byte.
        fd_ = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error = QStringLiteral("cannot open the record %1 for appending: %2").arg(path_, error_text(errno));
            return false;
        }
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            append_whole(nullptr);
        } catch (const RecordError& e) {
            error = e.text();
            return false;
        }
        if (!existed)
            sync_folder_of(path_);
        return true;
    }

    RowId begin(const RecordRow&) override { return RowId{new_row_uid()}; }

    void finish(const RowId&, const RecordRow& row) override { append(row); }

    void append(const RecordRow& row) override
    {
        if (row.result == RecordResult::started)
            throw RecordError(
                QStringLiteral("a row for %1 needs a result, passed, failed or interrupted").arg(shown_name()));
        std::lock_guard<std::mutex> lock(mutex_);
        append_whole(&row);
    }

    // The file holds no started row to close: begin() writes nothing.
    QList<StoredRow> close_unfinished(const QString&, const QString&, const QString&) override { return {}; }

    QString shown_name() const override { return path_; }

    QList<StoredRow> rows_matching(const RowFilter& filter) override
    {
        if (!filter.station.isEmpty())
            throw RecordError(
                QStringLiteral("the CSV record %1 names no stations: ask it without a station").arg(shown_name()));
        QFile in(path_);
        if (!in.open(QIODevice::ReadOnly))
            throw RecordError(QStringLiteral("cannot read the record %1: %2").arg(shown_name(), in.errorString()));
        const QString text = QString::fromUtf8(in.readAll());
        const QStringList header = csv_record_header();
        const QStringList old_header = earlier_header();
        QList<StoredRow> out;
        int damaged = 0;
        int width = 0;
        int at = 0;
        while (at < text.size()) {
            if (csv_line_end_at(text, at)) {
                ++at;
                continue;
            }
            int next = 0;
            const QStringList fields = csv_record_at(text, at, &next);
            // A header again is no row: two runs of earlier versions could
            // both write one into a new file.
            if (fields == header || fields == old_header) {
                width = fields.size();
                at = next;
                continue;
            }
            const std::optional<RecordRow> row = row_of(fields, width);
            if (!row) {
                ++damaged;
                // A line cut inside a quoted field leaves the quote open,
                // which would swallow the lines after it: go on from the next.
                const int line_end = text.indexOf(QLatin1Char('\n'), at);
                if (line_end >= 0 && line_end + 1 < next)
                    next = line_end + 1;
            } else if (filter.matches(*row)) {
                StoredRow s;
                s.row = *row;
                out << s;
            }
            at = next;
        }
        damaged_ = damaged;
        std::stable_sort(out.begin(), out.end(),
                         [](const StoredRow& a, const StoredRow& b) { return a.row.time_utc < b.row.time_utc; });
        return out;
    }

    int damaged_lines() const override { return damaged_; }

    RecordTotals totals_today(const QString&, const QString& key_file_sha256, const QString& command) override
    {
        // The lines name no station: a CSV record is one station's own file.
        RowFilter today;
        today.since_utc = start_of_today_utc();
        today.command = command;
        RecordTotals t;
        for (const StoredRow& s : rows_matching(today)) {
            if (s.row.key_file_sha256 != key_file_sha256)
                continue;
            switch (s.row.result) {
            case RecordResult::passed:
                ++t.passed;
                break;
            case RecordResult::failed:
                ++t.failed;
                break;
            case RecordResult::interrupted:
                ++t.interrupted;
                break;
            case RecordResult::started:
                ++t.started;
                break;
            }
        }
        return t;
    }

    using Record::summary;
    QList<SummaryLine> summary(const RowFilter& filter, SummaryGrouping grouping) override
    {
        return summarize(rows_matching(filter), filter, grouping);
    }

private:
    static QString result_word(RecordResult result)
    {
        switch (result) {
        case RecordResult::passed:
            return QStringLiteral("succeeded");
        case RecordResult::interrupted:
            return QStringLiteral("interrupted");
        case RecordResult::started:
        case RecordResult::failed:
            break;
        }
        return QStringLiteral("failed");
    }

    static QStringList fields(const RecordRow& r)
    {
        return {record_time_text(r.time_utc),
                r.command,
                r.port,
                r.serial_number,
                r.chip,
                r.key_file,
                r.key_file_sha256,
                result_word(r.result),
                r.result == RecordResult::passed ? QString() : r.reason,
                QString::number(qRound64(r.duration_ms)),
                r.job_sha256,
                r.lot,
                r.label,
                r.firmware_version};
    }

    // Whether the file begins with the header of earlier versions: its lines
    // then keep their ten columns.
    bool has_earlier_header()
    {
        const QByteArray old_header = csv_line(earlier_header()).toUtf8() + '\n';
        QByteArray first(old_header.size(), '\0');
        const ssize_t got = ::pread(fd_, first.data(), std::size_t(first.size()), 0);
        if (got < 0)
            throw RecordError(QStringLiteral("cannot read the record %1: %2").arg(path_, error_text(errno)));
        return got == first.size() && first == old_header;
    }

    // The file's size without a line cut short at its end: what is left of a
    // write that failed (a full disk, a process killed in the middle) was
    // never a row, and the next line must not be glued onto it.
    qint64 whole_end()
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw RecordError(QStringLiteral("cannot read the record %1: %2").arg(path_, error_text(errno)));
        qint64 end = st.st_size;
        char last = '\n';
        if (end == 0 || (::pread(fd_, &last, 1, end - 1) == 1 && last == '\n'))
            return end;
        char block[4096];
        while (end > 0) {
            const qint64 from = qMax<qint64>(0, end - qint64(sizeof block));
            const ssize_t got = ::pread(fd_, block, std::size_t(end - from), from);
            if (got != end - from)
                throw RecordError(QStringLiteral("cannot read the record %1: %2").arg(path_, error_text(errno)));
            for (qint64 i = got - 1; i >= 0; --i) {
                if (block[i] == '\n')
                    return from + i + 1;
            }
            end = from;
        }
        return 0;
    }

    // Appends the line of `row` (the header first when the file is empty;
    // no row: the header alone, if it is) on the disk, not in a cache, when
    // this returns; on any failure the file is cut back to where it ended,
    // so that it only ever holds whole lines. The header is written under the
    // file's lock too: of two runs making the file at once, only the first
    // finds it empty. A file an earlier version made keeps its ten columns,
    // as its header and the programs that read it expect: the job's four are
    // left out of its lines.
    void append_whole(const RecordRow* row)
    {
        const FileLock lock(fd_, path_, lock_bound_ms_);
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw RecordError(QStringLiteral("cannot read the record %1: %2").arg(path_, error_text(errno)));
        qint64 end = st.st_size;
        QByteArray line;
        if (row) {
            QStringList cells = fields(*row);
            if (end > 0 && has_earlier_header())
                cells = cells.mid(0, earlier_field_count);
            line = csv_line(cells).toUtf8() + '\n';
        }
        if (row && end > 0) {
            end = whole_end();
            if (end < st.st_size && ::ftruncate(fd_, end) != 0)
                throw RecordError(QStringLiteral("cannot cut the line left unfinished at the end of the record %1: %2")
                                      .arg(path_, error_text(errno)));
        }
        QByteArray bytes = line;
        if (end == 0)
            bytes.prepend(csv_line(csv_record_header()).toUtf8() + '\n');
        if (bytes.isEmpty())
            return;
        qint64 written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + written, std::size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                cut_back(end);
                throw RecordError(QStringLiteral("cannot write to the record %1: %2").arg(path_, error_text(error)));
            }
            written += n;
        }
        if (::fsync(fd_) != 0) {
            const int error = errno;
            cut_back(end);
            throw RecordError(
                QStringLiteral("cannot flush the record %1 to the disk: %2").arg(path_, error_text(error)));
        }
    }

    void cut_back(qint64 end)
    {
        // Shrinking needs no space; should it fail all the same, the next
        // write finds the line unfinished and cuts it then.
        if (::ftruncate(fd_, end) == 0)
            ::fsync(fd_);
    }

    const QString path_;
    const int lock_bound_ms_;
    std::mutex mutex_; // one writer of this process at a time: the file's lock is the descriptor's
    int fd_ = -1;
    std::atomic<int> damaged_{0};
};

} // namespace

QStringList csv_record_header()
{
    const QStringList exported = export_header();
    return exported.mid(0, earlier_field_count) + exported.mid(exported.size() - (field_count - earlier_field_count));
}

std::unique_ptr<Record> open_csv_record(const QString& path, const RecordSettings& settings, QString& error)
{
    auto record = std::make_unique<CsvRecord>(path, settings.busy_bound_ms);
    if (!record->open(error))
        return nullptr;
    return record;
}
