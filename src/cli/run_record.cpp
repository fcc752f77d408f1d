/*
 * RunRecord keeps an append-only CSV production record. Only open creates one: it opens the file
 * unbuffered for appending and writes the header into a new or empty file. Each append turns a
 * port's outcome and the key file used into fields, then writes them as one line under a mutex, so
 * threads of one run never interleave. csv_line does the quoting for both the header and the rows.
 */
#include "cli/run_record.h"

#include "cli/key_input.h"
#include "cli/port_outcome.h"

std::unique_ptr<RunRecord> RunRecord::open(const QString& path, QString& error)
{
    // The constructor is private, so a record exists only once its file has opened.
    std::unique_ptr<RunRecord> record(new RunRecord(path));
    // Unbuffered: each line reaches the file in one write, which O_APPEND keeps
    // whole and at the end even when another run appends to the same record.
    if (!record->file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot open the record %1 for appending: %2").arg(path, record->file_.errorString());
        return nullptr;
    }
    // A file that already has content gets no second header, and its existing columns are not
    // checked.
    if (record->file_.size() == 0 && !record->write_line(header())) {
        error = QStringLiteral("cannot write to the record %1: %2").arg(path, record->file_.errorString());
        return nullptr;
    }
    return record;
}

QStringList RunRecord::header()
{
    return {QStringLiteral("time_utc"),        QStringLiteral("command"), QStringLiteral("port"),
            QStringLiteral("serial_number"),   QStringLiteral("chip"),    QStringLiteral("key_file"),
            QStringLiteral("key_file_sha256"), QStringLiteral("result"),  QStringLiteral("reason"),
            QStringLiteral("duration_ms")};
}

QStringList RunRecord::fields(const QString& command, const PortOutcome& outcome, const KeyInput* keys)
{
    // The serial number is empty when there is no report or when serial_number_text gives no text.
    const QString serial =
        outcome.report ? serial_number_text(outcome.report->hardware_serial_number).value_or(QString()) : QString();
    // Times keep milliseconds, and the duration is rounded to whole milliseconds: 1234.5 becomes
    // 1235.
    return {outcome.started_utc.toString(Qt::ISODateWithMs),
            command,
            outcome.port,
            serial,
            outcome.chip ? chip_name(*outcome.chip) : QString(),
            keys ? keys->absolute_path : QString(),
            keys ? QString::fromLatin1(keys->sha256_hex) : QString(),
            outcome.succeeded() ? QStringLiteral("succeeded") : QStringLiteral("failed"),
            reason_name(outcome.reason),
            QString::number(qRound64(outcome.duration_ms))};
}

bool RunRecord::append(const QString& command, const PortOutcome& outcome, const KeyInput* keys)
{
    // The mutex orders lines among this process's threads; O_APPEND keeps each write whole against
    // other processes.
    std::lock_guard<std::mutex> lock(mutex_);
    return write_line(fields(command, outcome, keys));
}

bool RunRecord::write_line(const QStringList& fields)
{
    const QByteArray line = csv_line(fields).toUtf8() + '\n';
    // A short write returns false, though whatever part was written stays in the file.
    return file_.write(line) == line.size();
}

// Only fields with a comma, a quote, CR or LF are quoted, with inner quotes doubled: a"b,c becomes
// "a""b,c". Other fields, empty ones included, go out as they are.
QString csv_line(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields) {
        if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n')) ||
            field.contains(QLatin1Char('\r'))) {
            QString escaped = field;
            escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
        } else {
            quoted << field;
        }
    }
    return quoted.join(QLatin1Char(','));
}
