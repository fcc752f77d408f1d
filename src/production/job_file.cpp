// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/job_file.h"

#include <cmath>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryFile>

#include "production/run_identity.h"
#include "programming/key_check.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The six field names a job document may hold; check_fields refuses any other key, and
// job_document spells these same names out by hand, so renaming one means changing both places.
const QString schema_field = QStringLiteral("schema_version");
const QString kind_field = QStringLiteral("kind");
const QString keys_field = QStringLiteral("keys");
const QString lot_field = QStringLiteral("lot");
const QString quota_field = QStringLiteral("quota");
const QString label_field = QStringLiteral("label");

// Keys on a line of the written document: short lines for the eye, and a
// diff of two jobs that shows which keys differ.
constexpr int keys_per_line = 16;
// The most of a value the file holds that a refusal repeats.
constexpr int shown_length = 40;

// A text from the file as a refusal repeats it: on one line, whatever it
// holds, and short.
QString shown(const QString& text)
{
    QString result;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            result += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    // The length is counted after escaping: a 45-character result keeps its first 40 characters
    // followed by an ellipsis.
    if (result.size() > shown_length)
        result = result.left(shown_length) + QChar(0x2026);
    return result;
}

// A number as the file's JSON wrote it, as near as a double keeps it.
QString number_text(double value)
{
    // The shortest text that reads back as the same double: 3 prints as "3" and 2.5 as "2.5", so
    // the key check and a refusal see a number as the file wrote it.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString kind_word(KeyKind kind)
{
    // Any kind other than kirn writes "olva"; kind_of reads back exactly these two words.
    return kind == KeyKind::kirn ? QStringLiteral("kirn") : QStringLiteral("olva");
}

// The JSON form of a string: quotes, escapes and all.
QByteArray json_string(const QString& text)
{
    // QJsonDocument serialises only arrays and objects, so the string goes into a one-element
    // array; a"b compacts to ["a\"b"], and dropping the first and last byte leaves "a\"b", quoted
    // and escaped.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// A parse that stops at or past the last non-blank byte, or an unterminated object, array or
// string, counts as a file cut short; any other error names Qt's message and a 1-based byte.
QString parse_failure(const QByteArray& bytes, const QJsonParseError& error)
{
    // The parser stops at the end of the bytes when the document goes on past them.
    if (error.offset >= bytes.trimmed().size() || error.error == QJsonParseError::UnterminatedObject ||
        error.error == QJsonParseError::UnterminatedArray || error.error == QJsonParseError::UnterminatedString)
        return QStringLiteral("its JSON ends before the job does (a file cut short?)");
    // Counted from 1, as an editor counts columns.
    return QStringLiteral("not valid JSON (%1 near byte %2)").arg(error.errorString()).arg(error.offset + 1);
}

// Only a number equal to job_schema_version passes, and 1 and 1.0 both do; a string "1" is refused
// as not a number, and a missing field as no job at all.
bool check_schema_version(const QJsonObject& o, QString& error)
{
    const QJsonValue version = o.value(schema_field);
    if (!version.isDouble()) {
        error = version.isUndefined() ? QStringLiteral("no schema_version: not a Vostrel job")
                                      : QStringLiteral("its schema_version is not a number: not a Vostrel job");
        return false;
    }
    // A version 2 file is refused here, naming 2 and the version read, before any of its fields is
    // judged by this version's rules.
    if (version.toDouble() != job_schema_version) {
        error = QStringLiteral("schema version %1, which this version of Vostrel does not read (it reads version %2)")
                    .arg(number_text(version.toDouble()), QString::number(job_schema_version));
        return false;
    }
    return true;
}

bool check_fields(const QJsonObject& o, QString& error)
{
    // The first unknown key met stops the read, so a misspelt "qouta" is named instead of the job
    // quietly running with no quota.
    const QStringList known{schema_field, kind_field, keys_field, lot_field, quota_field, label_field};
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (known.contains(it.key()))
            continue;
        error = QStringLiteral("the field '%1' is not one of a job's (%2)")
                    .arg(shown(it.key()), known.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// Only the exact lowercase words pass, so "KIRN" is an unknown kind; a number or list gets the
// "not a word" message because toString() of a non-string is empty and matches neither word.
std::optional<KeyKind> kind_of(const QJsonObject& o, QString& error)
{
    const QJsonValue kind = o.value(kind_field);
    if (kind.isUndefined()) {
        error = QStringLiteral("no chip kind: a job names kirn or olva");
        return std::nullopt;
    }
    if (kind.toString() == QLatin1String("kirn"))
        return KeyKind::kirn;
    if (kind.toString() == QLatin1String("olva"))
        return KeyKind::olva;
    error = kind.isString() ? QStringLiteral("unknown chip kind '%1' (kirn or olva)").arg(shown(kind.toString()))
                            : QStringLiteral("the chip kind is not a word: a job names kirn or olva");
    return std::nullopt;
}

QString fault_text(KeyLineFault fault)
{
    return fault == KeyLineFault::not_integral ? QStringLiteral("is not a whole number")
                                               : QStringLiteral("is out of range");
}

// The keys go through the key check itself, a key a line as a key file holds
// them, so that a job passes exactly what `check` passes.
std::optional<QList<int>> keys_of(const QJsonObject& o, KeyKind kind, QString& error)
{
    // An absent field, a non-list, or a non-number element is refused before the key check; the
    // message counts from 1, as in "key 3 of 5 is not a number".
    const QJsonValue keys = o.value(keys_field);
    if (keys.isUndefined()) {
        error = QStringLiteral("no keys");
        return std::nullopt;
    }
    if (!keys.isArray()) {
        error = QStringLiteral("its keys are not a list of numbers");
        return std::nullopt;
    }
    const QJsonArray list = keys.toArray();
    QString text;
    for (int i = 0; i < list.size(); ++i) {
        if (!list.at(i).isDouble()) {
            error = QStringLiteral("key %1 of %2 is not a number").arg(i + 1).arg(list.size());
            return std::nullopt;
        }
        // One key per line, as a key file holds them: [3, 2.5] becomes "3\n2.5\n", so the check's
        // line number is the key's position in the list.
        text += number_text(list.at(i).toDouble()) + QLatin1Char('\n');
    }
    // The bound depends on the kind, which is why parse_job reads the kind before the keys.
    const int upper_bound = kind == KeyKind::kirn ? kirn_key_max : olva_key_max;
    const KeyCheckOutcome outcome = check_keys(text, upper_bound);
    if (!outcome.passed) {
        error = QStringLiteral("key %1 of %2, %3, %4; %5 keys are whole numbers from 0 to %6")
                    .arg(QString::number(outcome.line_number), QString::number(list.size()), outcome.line_text,
                         fault_text(outcome.fault), key_kind_name(kind), QString::number(upper_bound));
        return std::nullopt;
    }
    // An empty list gives empty text; if the check passes that, this step refuses it.
    if (outcome.keys.isEmpty()) {
        error = QStringLiteral("no key: a job with nothing to burn");
        return std::nullopt;
    }
    return outcome.keys;
}

std::optional<int> quota_of(const QJsonObject& o, QString& error)
{
    // A missing quota is 0, which Job and job_document read as none; an explicit 0 fails the lower
    // bound below.
    const QJsonValue quota = o.value(quota_field);
    if (quota.isUndefined())
        return 0;
    const QString rule =
        QStringLiteral("a quota is a whole number of chips from 1 to %1, or left out for none").arg(job_quota_max);
    if (!quota.isDouble()) {
        error = QStringLiteral("the quota is not a number; %1").arg(rule);
        return std::nullopt;
    }
    const double value = quota.toDouble();
    // 2.5 fails the trunc test, 0 the lower bound and 2000000000 the upper, so only whole counts
    // from 1 to job_quota_max reach the cast.
    if (!std::isfinite(value) || std::trunc(value) != value || value < 1 || value > job_quota_max) {
        error = QStringLiteral("quota %1; %2").arg(number_text(value), rule);
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// A lot or a label: text without control characters, or nothing.
std::optional<QString> name_of(const QJsonObject& o, const QString& field, QString& error)
{
    // An absent lot or label is an empty string, Job's "none"; a present non-string such as a
    // number is refused rather than converted.
    const QJsonValue value = o.value(field);
    if (value.isUndefined())
        return QString();
    if (!value.isString()) {
        error = QStringLiteral("the %1 is not text").arg(field);
        return std::nullopt;
    }
    const QString text = value.toString();
    // A negative result means no control character; a tab at index 3 is reported as U+0009 at
    // character 4, the hex padded to four upper-case digits.
    const int at = control_character_in_name(text);
    if (at >= 0) {
        error = QStringLiteral("the %1 holds a control character (U+%2 at character %3); a %1 is plain text, with no "
                               "newline, tab or escape")
                    .arg(field, QString::number(text.at(at).unicode(), 16).toUpper().rightJustified(4, '0'),
                         QString::number(at + 1));
        return std::nullopt;
    }
    return text;
}

// One byte past the bound tells a file that grew after it was measured.
bool read_within_bound(QFile& file, QByteArray& bytes, QString& reason)
{
    // Asking for one byte past the limit makes growth visible: a file that has grown beyond
    // 1048576 bytes since it was measured yields 1048577 here and is refused.
    bytes = file.read(job_file_max_bytes + 1);
    if (file.error() != QFileDevice::NoError) {
        reason = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return false;
    }
    if (bytes.size() > job_file_max_bytes) {
        reason = QStringLiteral("more than a job's %1 bytes").arg(job_file_max_bytes);
        return false;
    }
    return true;
}

#if defined(Q_OS_UNIX)
// Opened without blocking, so that a FIFO or a terminal named by mistake is
// refused at once; its type and size judged on the descriptor, not on a path
// that could change meanwhile.
bool read_bytes(const QString& path, QByteArray& bytes, QString& reason)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor out of any child process.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A directory, FIFO or device fails S_ISREG and is closed here by hand, since no QFile owns
    // the descriptor yet.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("not a regular file");
        return false;
    }
    // Checking the size before reading refuses a large file without loading it; read_within_bound
    // still catches one that grows past the limit afterwards.
    if (st.st_size > job_file_max_bytes) {
        ::close(fd);
        reason = QStringLiteral("%1 bytes, more than a job's %2").arg(st.st_size).arg(job_file_max_bytes);
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile owns and later closes the descriptor; if open fails it has
    // not taken it, hence the explicit close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = QStringLiteral("cannot be opened (%1)").arg(file.errorString());
        return false;
    }
    return read_within_bound(file, bytes, reason);
}
#else
bool read_bytes(const QString& path, QByteArray& bytes, QString& reason)
{
    // These checks go by path: a missing file passes them and is refused by open with the system's
    // reason, while a directory fails isFile.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        reason = QStringLiteral("not a regular file");
        return false;
    }
    if (info.size() > job_file_max_bytes) {
        reason = QStringLiteral("%1 bytes, more than a job's %2").arg(info.size()).arg(job_file_max_bytes);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot be opened (%1)").arg(file.errorString());
        return false;
    }
    return read_within_bound(file, bytes, reason);
}
#endif

// Each refusal of read_job_file reads "job <path> refused: <reason>", with the path as given,
// which is why every reason above is worded to follow that prefix.
QString refusal(const QString& path, const QString& reason)
{
    return QStringLiteral("job %1 refused: %2").arg(path, reason);
}

// The permissions a new file gets from this process: a job is read by the
// operators' accounts too, as any file the engineer writes.
QFileDevice::Permissions new_file_permissions()
{
    // Owner read-write plus group and other read (0644), narrowed by the umask; under umask 027
    // the job becomes 0640, and no write bit beyond the owner's is ever granted.
    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
#if defined(Q_OS_UNIX)
    // The umask can be read only by setting it, so it is set to 0 and at once restored to the
    // value returned.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (mask & S_IRGRP)
        permissions &= ~QFileDevice::ReadGroup;
    if (mask & S_IROTH)
        permissions &= ~QFileDevice::ReadOther;
#endif
    return permissions;
}

} // namespace

// Built by hand so the layout is fixed: schema_version, kind, lot, optional quota, label, then
// keys, with a four-space indent and a closing newline.
QByteArray job_document(const Job& job)
{
    QByteArray keys;
    for (int i = 0; i < job.keys.size(); ++i) {
        // A line break comes before each index that is a multiple of keys_per_line; with 20 keys,
        // keys 0 to 15 share the first line and 16 to 19 the second.
        if (i > 0)
            keys += i % keys_per_line == 0 ? QByteArray(",\n        ") : QByteArray(", ");
        keys += QByteArray::number(job.keys.at(i));
    }
    QByteArray document = "{\n";
    document += "    \"schema_version\": " + QByteArray::number(job_schema_version) + ",\n";
    document += "    \"kind\": " + json_string(kind_word(job.kind)) + ",\n";
    // The lot and label are always written, as "" when empty, and go through json_string so quotes
    // and backslashes are escaped.
    document += "    \"lot\": " + json_string(job.lot) + ",\n";
    // A quota of 0 is left out because quota_of refuses an explicit 0 but reads a missing field as
    // 0, so the file reads back the same.
    if (job.quota > 0)
        document += "    \"quota\": " + QByteArray::number(job.quota) + ",\n";
    document += "    \"label\": " + json_string(job.label) + ",\n";
    document += "    \"keys\": [\n        " + keys + "\n    ]\n";
    document += "}\n";
    return document;
}

std::optional<Job> parse_job(const QByteArray& bytes, QString& error)
{
    // Whitespace-only bytes get their own message instead of Qt's parse error.
    if (bytes.trimmed().isEmpty()) {
        error = QStringLiteral("empty: a job is a JSON object");
        return std::nullopt;
    }
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        error = parse_failure(bytes, parsed);
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("not a job: its JSON is not an object");
        return std::nullopt;
    }
    const QJsonObject o = document.object();
    // The version is judged before the fields, so a file of another version is refused for its
    // version and not for fields this version does not know; every later step also stops at its
    // first failure, with `error` set.
    if (!check_schema_version(o, error) || !check_fields(o, error))
        return std::nullopt;
    const std::optional<KeyKind> kind = kind_of(o, error);
    if (!kind)
        return std::nullopt;
    const std::optional<QList<int>> keys = keys_of(o, *kind, error);
    if (!keys)
        return std::nullopt;
    const std::optional<int> quota = quota_of(o, error);
    if (!quota)
        return std::nullopt;
    const std::optional<QString> lot = name_of(o, lot_field, error);
    if (!lot)
        return std::nullopt;
    const std::optional<QString> label = name_of(o, label_field, error);
    if (!label)
        return std::nullopt;
    // The Job is filled only after every field has passed, so a caller never receives a job read
    // in part.
    Job job;
    job.kind = *kind;
    job.keys = *keys;
    job.quota = *quota;
    job.lot = *lot;
    job.label = *label;
    return job;
}

std::optional<JobFile> read_job_file(const QString& path, QString& error)
{
    QByteArray bytes;
    QString reason;
    if (!read_bytes(path, bytes, reason)) {
        error = refusal(path, reason);
        return std::nullopt;
    }
    // `reason` is reused: read_bytes sets it only on failure, and parse_job fills it only on its
    // own failure.
    const std::optional<Job> job = parse_job(bytes, reason);
    if (!job) {
        error = refusal(path, reason);
        return std::nullopt;
    }
    JobFile file;
    file.given_path = path;
    file.absolute_path = QFileInfo(path).absoluteFilePath();
    // The hash is of the bytes as read, not of the parsed job, so a file that differs only in
    // spacing has another hash.
    file.sha256_hex = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    file.job = *job;
    return file;
}

bool write_job_file(const QString& path, const Job& job, QByteArray& sha256_hex, QString& error)
{
    const QFileInfo target(path);
    // A link that leads nowhere is a name taken too.
    if (target.exists() || target.isSymLink()) {
        error = QStringLiteral("%1 exists: a job is never written over; choose another name").arg(path);
        return false;
    }
    // The bytes written and the bytes hashed below come from this one array.
    const QByteArray document = job_document(job);
    // The temporary file sits in the target's directory so the rename stays on one file system;
    // its name starts with a dot, and the six X's become a unique suffix, so job.json gets
    // something like .job.json.a1B2c3.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        error = QStringLiteral("cannot write the job %1: %2").arg(path, file.errorString());
        return false;
    }
    // Each step runs only if the one before succeeded; a short write, a failed flush, fsync or
    // chmod all end with the file's last error, and the temporary file is auto-removed when it
    // goes out of scope.
    bool written = file.write(document) == document.size() && file.flush();
#if defined(Q_OS_UNIX)
    written = written && ::fsync(file.handle()) == 0;
#endif
    // QTemporaryFile creates its file readable by the owner only, so without this the job would be
    // closed to the operators' accounts.
    written = written && file.setPermissions(new_file_permissions());
    if (!written) {
        error = QStringLiteral("cannot write the job %1: %2").arg(path, file.errorString());
        return false;
    }
    // Renaming never replaces a file that appeared meanwhile.
    if (!file.rename(path)) {
        // A failed rename is classified afterwards: if the name is now taken, even by a dangling
        // link, the operator is told to choose another name; otherwise the file's error is given.
        error = QFileInfo::exists(path) || QFileInfo(path).isSymLink()
                    ? QStringLiteral("%1 exists: a job is never written over; choose another name").arg(path)
                    : QStringLiteral("cannot write the job %1: %2").arg(path, file.errorString());
        return false;
    }
    // Once renamed, the file is the job, so auto-removal is turned off to keep it.
    file.setAutoRemove(false);
    // Hashed from the array that was written, so it matches what read_job_file computes from the
    // file's bytes.
    sha256_hex = QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex();
    return true;
}

KeyInput job_key_input(const JobFile& job)
{
    // Gives what read_key_input would give for a key file listing the same keys one per line, so
    // the lane engine checks and burns a job unchanged; starts_with_bom stays false.
    KeyInput input;
    input.given_path = job.given_path;
    input.absolute_path = job.absolute_path;
    for (const int key : job.job.keys)
        input.text += QString::number(key) + QLatin1Char('\n');
    // The hash is the job file's, not that of the text built above, so the record ties the burn to
    // the file.
    input.sha256_hex = job.sha256_hex;
    (job.job.kind == KeyKind::kirn ? input.kirn_keys : input.olva_keys) = job.job.keys;
    return input;
}

void name_job(RunIdentity& identity, const JobFile& job)
{
    // sha256_hex holds only hex digits, so Latin-1 decoding is exact.
    identity.job_sha256 = QString::fromLatin1(job.sha256_hex);
    identity.lot = job.job.lot;
    identity.label = job.job.label;
}

QString job_short_hash(const JobFile& job)
{
    // Twelve hex digits are the first six bytes of the digest.
    return QString::fromLatin1(job.sha256_hex.left(12));
}
