// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include "cli_run_helpers.h"
#include "production/job_file.h"
#include "production_run_helpers.h"
#include "protocol/codes.h"
#include "protocol/switch_vector.h"
#include "record/record.h"
#include "virtual_programmer.h"

// Registers sim::ChipKind with Qt's meta-type system so that the data table of the job-run test
// can carry it. Without this, QTest::addColumn<sim::ChipKind> and QFETCH could not hold it.
Q_DECLARE_METATYPE(sim::ChipKind)

namespace {
using Bytes = std::vector<std::uint8_t>;
using production_test::port_of;

// Hashes the given bytes with SHA-256 and returns the digest as 64 lowercase hex characters. The
// tests hash a job file's bytes with it to get the identity the tool is expected to print. A job's
// digest is therefore not the digest of the key list it holds.
QString sha256_of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A job document as an engineer's editor might leave it: `fields` inside the
// braces, as written.
QByteArray job_json(const QByteArray& fields)
{
    // Wraps `fields` in a schema-version-1 object with a trailing newline. For example,
    // job_json("\"keys\": [5]") gives {"schema_version": 1, "keys": [5]} followed by a newline.
    return "{\"schema_version\": 1, " + fields + "}\n";
}

// A KIRN job whose keys 5, 17 and 63 all lie in KIRN's 0 to 63 range. It has no trailing comma, so
// rows that extend it append text that starts with its own comma, such as ", \"quota\": 20".
const QByteArray good_fields = "\"kind\": \"kirn\", \"lot\": \"WO-7\", \"label\": \"rev B\", \"keys\": [5, 17, 63]";

// The files of a folder but the ones named: what a refused run left behind.
QStringList files_besides(const QString& folder, const QStringList& expected)
{
    // Hidden and System are included so that dot-files and special files a refused run might leave
    // behind are counted as well. Without QDir::Dirs, "." and ".." are not listed.
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Every expected name is removed, so an empty result means the run left nothing beyond those
    // files.
    for (const QString& name : expected)
        found.removeAll(name);
    return found;
}

// Reads back the rows of the record at `target` using default settings, and discards the error
// text.
QList<StoredRow> record_rows(const QString& target)
{
    QString error;
    const std::unique_ptr<Record> record = Record::open(target, RecordSettings(), error);
    // A record that does not open gives an empty list. A count of 0 therefore holds both for an
    // empty record and for one that was never created.
    return record ? record->rows() : QList<StoredRow>();
}

} // namespace

// Jobs: written only from a key file that passes its check, shown with their
// hash, and run by the production mode with nothing sent when anything about
// them is wrong.
class TestJobs : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the options placed before the key file, the key file's bytes, and what the
    // tool should then report: the kind in capitals, the key count, the lot, the quota (0 for
    // none) and the label. The OLVA row counts "1e1" as one of its four keys. The last row has
    // CRLF line ends and the largest quota allowed.
    void a_job_created_shows_what_it_was_created_from_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key_count");
        QTest::addColumn<QString>("lot");
        QTest::addColumn<int>("quota");
        QTest::addColumn<QString>("label");
        QTest::newRow("kirn, every field")
            << QStringList{"--kind", "kirn", "--lot", "WO-1042", "--quota", "500", "--label", "VX-220 rev B"}
            << QByteArray("5\n17\n63\n") << "KIRN" << 3 << "WO-1042" << 500 << "VX-220 rev B";
        QTest::newRow("olva, no lot, quota or label")
            << QStringList{"--kind", "olva"} << QByteArray("0\n369\n370\n1e1\n") << "OLVA" << 4 << QString() << 0
            << QString();
        QTest::newRow("quotes, commas, HTML and a line's largest quota as written")
            << QStringList{"--kind",  "kirn",       "--lot",   "\"A\",B;=1+1",
                           "--quota", "1000000000", "--label", "<b>x</b> & 'y' \\ é"}
            << QByteArray("0\r\n") << "KIRN" << 1 << "\"A\",B;=1+1" << 1000000000 << "<b>x</b> & 'y' \\ é";
    }
    // Creates a job and then checks, in turn, the one-line summary of `job create`, the fields of
    // `job show --json` and the fixed-width lines of the text form. All three must agree with the
    // options given and with the file's own SHA-256.
    void a_job_created_shows_what_it_was_created_from()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, keys);
        QFETCH(QString, kind);
        QFETCH(int, key_count);
        QFETCH(QString, lot);
        QFETCH(int, quota);
        QFETCH(QString, label);
        Scratch scratch;
        const QString job = scratch.path("job.json");
        // The key file is written into the scratch folder and its path is passed after the
        // options. `-o` names a job file that does not exist yet.
        const CliRun created =
            run_tool(QStringList{"job", "create"} + options + QStringList{scratch.file("k.txt", keys), "-o", job});
        QCOMPARE(created.status, 0);
        QVERIFY2(created.err.isEmpty(), qPrintable(created.err));
        // The job's identity is its file's SHA-256.
        const QString hash = sha256_of(read_all(job));
        // The summary line gives the path, the kind, the counted keys, the first 12 hex digits and
        // then the full digest. For the first row it reads "<path>: a KIRN job of 3 keys, SHA-256
        // <12 digits> (<64 digits>)".
        QCOMPARE(created.out_lines(), QStringList{QStringLiteral("%1: a %2 job of %3, SHA-256 %4 (%5)")
                                                      .arg(job, kind, counted_keys(key_count), hash.left(12), hash)});
        // Only the key file and the job remain in the folder, so no temporary or partial file was
        // left next to them.
        QCOMPARE(files_besides(scratch.path(""), {"k.txt", "job.json"}), QStringList());

        const CliRun json = run_tool({"job", "show", "--json", job});
        QCOMPARE(json.status, 0);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(o.value("job").toString(), job);
        QCOMPARE(o.value("sha256").toString(), hash);
        QCOMPARE(o.value("sha256_short").toString(), hash.left(12));
        QCOMPARE(o.value("schema_version").toInt(), 1);
        QCOMPARE(o.value("kind").toString(), kind);
        QCOMPARE(o.value("keys").toInt(), key_count);
        QCOMPARE(o.value("lot").toString(), lot);
        // A job without a quota shows a JSON null. Because toInt() of a null value is 0, the
        // comparison on the next line also holds for quota 0.
        QCOMPARE(o.value("quota").isNull(), quota == 0);
        QCOMPARE(o.value("quota").toInt(), quota);
        QCOMPARE(o.value("label").toString(), label);

        const CliRun text = run_tool({"job", "show", job});
        QCOMPARE(text.status, 0);
        // The text form prints "-" for an empty lot or label, "none" for no quota, and "<n> chips"
        // otherwise.
        QCOMPARE(text.out_lines(),
                 (QStringList{"job:            " + job, "SHA-256:        " + hash.left(12) + " (" + hash + ")",
                              "schema version: 1", "chip kind:      " + kind + ", " + counted_keys(key_count),
                              "lot:            " + (lot.isEmpty() ? "-" : lot),
                              "quota:          " + (quota ? QString::number(quota) + " chips" : QString("none")),
                              "label:          " + (label.isEmpty() ? "-" : label)}));
    }

    // A job is written only from a key file that passes the check, with the
    // check's own lines, and only to a new file: nothing is written otherwise.
    void a_job_is_not_created_from_bad_input_data()
    {
        // An empty `said` marks a key file that the key check itself refuses. The test then
        // compares the run's stderr with that of `check` rather than with a fixed text.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("said");
        const QStringList kirn{"--kind", "kirn"};
        // Row with a KIRN key of 64, one past KIRN's highest key of 63.
        QTest::newRow("a key out of range") << kirn << QByteArray("5\n64\n") << QString();
        QTest::newRow("a key not a number") << kirn << QByteArray("5\nx\n") << QString();
        QTest::newRow("a key not whole") << QStringList{"--kind", "olva"} << QByteArray("0.5\n") << QString();
        QTest::newRow("no key") << kirn << QByteArray() << QString();
        // Quota values 0 and -1 fall outside the range of 1 to 1000000000. The -1 is passed in the
        // `--quota=` form.
        QTest::newRow("quota 0") << kirn + QStringList{"--quota", "0"} << QByteArray("5\n")
                                 << "--quota takes a whole number of chips from 1 to 1000000000, not '0'";
        QTest::newRow("quota -1") << kirn + QStringList{"--quota=-1"} << QByteArray("5\n")
                                  << "--quota takes a whole number of chips from 1 to 1000000000, not '-1'";
        QTest::newRow("quota 1000000001")
            << kirn + QStringList{"--quota", "1000000001"} << QByteArray("5\n") << "not '1000000001'";
        QTest::newRow("quota 1.5") << kirn + QStringList{"--quota", "1.5"} << QByteArray("5\n") << "not '1.5'";
        // A number too large for any integer type is still quoted back exactly as it was typed.
        QTest::newRow("quota past any integer") << kirn + QStringList{"--quota", "99999999999999999999999"}
                                                << QByteArray("5\n") << "not '99999999999999999999999'";
        // Character positions count from 1. In "WO\n1", W is 1, O is 2 and the newline is 3. In
        // the label "a\x1b[2J", the escape is character 2.
        QTest::newRow("a lot with a newline")
            << kirn + QStringList{"--lot", "WO\n1"} << QByteArray("5\n")
            << "--lot holds a control character (U+000A at character 3); a lot is plain text, with no newline, tab or "
               "escape";
        QTest::newRow("a label with an escape") << kirn + QStringList{"--label", "a\x1b[2J"} << QByteArray("5\n")
                                                << "--label holds a control character (U+001B at character 2)";
        // DEL (U+007F) and the C1 control U+0085 are refused as well, not only characters below
        // U+0020.
        QTest::newRow("a label with DEL") << kirn + QStringList{"--label", "a\x7f"} << QByteArray("5\n") << "U+007F";
        QTest::newRow("a lot with a C1 control")
            << kirn + QStringList{"--lot", QString("a") + QChar(0x85)} << QByteArray("5\n") << "U+0085";
        QTest::newRow("no kind") << QStringList() << QByteArray("5\n")
                                 << "'job create' needs --kind kirn or --kind olva";
        QTest::newRow("--json") << kirn + QStringList{"--json"} << QByteArray("5\n")
                                << "option --json does not apply to 'job create'";
        // Given as `-P`, the option is still named by its long form. The refusal names the command
        // 'job' rather than 'job create'.
        QTest::newRow("--port") << kirn + QStringList{"-P", "/dev/ttyUSB0"} << QByteArray("5\n")
                                << "option --port does not apply to 'job'";
    }
    // Every refused creation exits with status 2 and prints nothing on stdout. Afterwards the key
    // file must be the only file left in the folder.
    void a_job_is_not_created_from_bad_input()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, keys);
        QFETCH(QString, said);
        Scratch scratch;
        const QString key_file = scratch.file("k.txt", keys);
        const CliRun run =
            run_tool(QStringList{"job", "create"} + options + QStringList{key_file, "-o", scratch.path("job.json")});
        QCOMPARE(run.status, 2);
        QVERIFY(run.out.isEmpty());
        if (said.isEmpty()) {
            // The key file's refusal is check's own, line for line.
            const CliRun check = run_tool(QStringList{"check"} + options + QStringList{key_file});
            // The same options and key file passed to `check` must fail in the same way. The job
            // command adds exactly one closing line after check's own lines.
            QCOMPARE(check.status, 2);
            QCOMPARE(run.err_lines(), check.err_lines() + QStringList{"vostrel-cli: no job was written"});
        } else {
            // Only the first stderr line must contain the expected words.
            QVERIFY2(run.err_lines().first().contains(said), qPrintable(run.err));
        }
        QCOMPARE(files_besides(scratch.path(""), {"k.txt"}), QStringList());
    }

    // An existing file at the output path makes creation fail with status 2. The file's bytes stay
    // as they were and no file is added beside it.
    void a_job_is_never_written_over_a_file()
    {
        Scratch scratch;
        const QString key_file = scratch.file("k.txt", "5\n");
        const QString taken = scratch.file("job.json", "an engineer's notes\n");
        const CliRun run = run_tool({"job", "create", "--kind", "kirn", key_file, "-o", taken});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err_lines(),
                 QStringList{"vostrel-cli: " + taken + " exists: a job is never written over; choose another name"});
        QCOMPARE(read_all(taken), QByteArray("an engineer's notes\n"));
        QCOMPARE(files_besides(scratch.path(""), {"k.txt", "job.json"}), QStringList());
    }

    // Any job file that is not exactly a job is refused with one line saying
    // what is wrong: by `job show`, and by the production mode before any
    // byte is sent or the record opened.
    void a_bad_job_is_refused_with_nothing_sent_data()
    {
        // Each row holds a job file's raw bytes and the reason that must follow "refused: " on the
        // single error line.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QByteArray good = job_json(good_fields);
        // Broken JSON is reported with the parser's own message and position.
        QTest::newRow("broken JSON") << QByteArray("{\"schema_version\": 1, \"kind\": kirn}")
                                     << "not valid JSON (illegal number near byte 31)";
        // `good` ends in " 63]}\n", so cutting its last 6 bytes leaves the file ending at "[5,
        // 17,". A file cut off inside its key list is reported as cut short, not as some other
        // JSON error.
        QTest::newRow("cut short in its keys")
            << good.left(good.size() - 6) << "its JSON ends before the job does (a file cut short?)";
        // The cut falls two bytes into "WO-7", in the middle of the lot string.
        QTest::newRow("cut short in a text")
            << good.left(good.indexOf("WO-7") + 2) << "its JSON ends before the job does (a file cut short?)";
        QTest::newRow("empty") << QByteArray() << "empty: a job is a JSON object";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "not a job: its JSON is not an object";
        // A missing schema version, a version other than 1, and a version written as text are each
        // refused with their own reason.
        QTest::newRow("no schema version")
            << QByteArray("{\"kind\": \"kirn\", \"keys\": [5]}") << "no schema_version: not a Vostrel job";
        QTest::newRow("schema version 2")
            << QByteArray("{\"schema_version\": 2, \"kind\": \"kirn\", \"keys\": [5]}")
            << "schema version 2, which this version of Vostrel does not read (it reads version 1)";
        QTest::newRow("schema version as text")
            << QByteArray("{\"schema_version\": \"1\", \"kind\": \"kirn\", \"keys\": [5]}")
            << "its schema_version is not a number: not a Vostrel job";
        // A misspelt field such as 'qouta' is refused, not ignored. The error names the six fields
        // a job may hold.
        QTest::newRow("an unknown field") << job_json(good_fields + ", \"qouta\": 100")
                                          << "the field 'qouta' is not one of a job's (schema_version, kind, keys, "
                                             "lot, quota, label)";
        // Kind names are matched case-sensitively: "KIRN" is refused even though it is the form
        // the tool displays.
        QTest::newRow("an unknown kind") << job_json("\"kind\": \"KIRN\", \"keys\": [5]")
                                         << "unknown chip kind 'KIRN' (kirn or olva)";
        QTest::newRow("no kind") << job_json("\"keys\": [5]") << "no chip kind: a job names kirn or olva";
        // Keys are counted from 1 out of the total. For [5, 64, 7], the second of 3 keys is 64,
        // which is above KIRN's 63. OLVA's upper bound is 370.
        QTest::newRow("a KIRN key out of range") << job_json("\"kind\": \"kirn\", \"keys\": [5, 64, 7]")
                                                 << "key 2 of 3, 64, is out of range; KIRN keys are whole numbers "
                                                    "from 0 to 63";
        QTest::newRow("an OLVA key out of range") << job_json("\"kind\": \"olva\", \"keys\": [370, 371]")
                                                  << "key 2 of 2, 371, is out of range; OLVA keys are whole "
                                                     "numbers from 0 to 370";
        QTest::newRow("a negative key") << job_json("\"kind\": \"kirn\", \"keys\": [-1]")
                                        << "key 1 of 1, -1, is out of range";
        QTest::newRow("a key not whole") << job_json("\"kind\": \"kirn\", \"keys\": [5, 5.5]")
                                         << "key 2 of 2, 5.5, is not a whole number";
        // A key must be a JSON number. The text "5" is refused even though it holds a valid key.
        QTest::newRow("a key as text") << job_json("\"kind\": \"kirn\", \"keys\": [\"5\"]")
                                       << "key 1 of 1 is not a number";
        // An empty key list and a missing one are both refused.
        QTest::newRow("no key") << job_json("\"kind\": \"kirn\", \"keys\": []") << "no key: a job with nothing to burn";
        QTest::newRow("no keys") << job_json("\"kind\": \"kirn\"") << "no keys";
        // Every quota refusal ends with this sentence, after a part that quotes the bad value or
        // says it is not a number.
        const QString quota_rule = "a quota is a whole number of chips from 1 to 1000000000, or left out for none";
        QTest::newRow("quota 0") << job_json(good_fields + ", \"quota\": 0") << "quota 0; " + quota_rule;
        QTest::newRow("quota -1") << job_json(good_fields + ", \"quota\": -1") << "quota -1; " + quota_rule;
        QTest::newRow("quota 1000000001")
            << job_json(good_fields + ", \"quota\": 1000000001") << "quota 1000000001; " + quota_rule;
        QTest::newRow("quota 1.5") << job_json(good_fields + ", \"quota\": 1.5") << "quota 1.5; " + quota_rule;
        QTest::newRow("quota as text") << job_json(good_fields + ", \"quota\": \"10\"")
                                       << "the quota is not a number; " + quota_rule;
        // "\\n" in the C++ source is the JSON escape for a newline. After decoding, the lot is W,
        // O and a newline at character 3. In the label row below, the decoded escape character
        // comes first, at character 1.
        QTest::newRow("a lot with a newline")
            << job_json("\"kind\": \"kirn\", \"keys\": [5], \"lot\": \"WO\\n7\"")
            << "the lot holds a control character (U+000A at character 3); a lot is plain text, with no newline, "
               "tab or escape";
        QTest::newRow("a label with an escape")
            << job_json("\"kind\": \"kirn\", \"keys\": [5], \"label\": \"\\u001b[2J\"")
            << "the label holds a control character (U+001B at character 1)";
        QTest::newRow("a label with a C1 control")
            << job_json("\"kind\": \"kirn\", \"keys\": [5], \"label\": \"a\\u0085\"")
            << "the label holds a control character (U+0085 at character 2)";
        // A lot given as a JSON number is refused as not being text.
        QTest::newRow("a lot not text") << job_json("\"kind\": \"kirn\", \"keys\": [5], \"lot\": 7")
                                        << "the lot is not text";
        // The valid job padded with 1 MiB of spaces is still valid JSON. It is refused for its
        // size alone, and the reason gives the full byte count against the limit of 1048576.
        QByteArray large = good;
        large.append(QByteArray(1024 * 1024, ' '));
        QTest::newRow("larger than 1 MiB")
            << large << QStringLiteral("%1 bytes, more than a job's 1048576").arg(large.size());
    }
    // The same bad file is given to `job show` and to the production mode. Both must print the
    // same single line, send nothing to the programmer and never create the record.
    void a_bad_job_is_refused_with_nothing_sent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        Scratch scratch;
        const QString job = scratch.file("job.json", content);
        const QString line = "vostrel-cli: job " + job + " refused: " + reason;

        const CliRun show = run_tool({"job", "show", job});
        QCOMPARE(show.status, 2);
        QVERIFY(show.out.isEmpty());
        // The line is matched as a prefix, so it may continue after the expected reason but must
        // be the only line on stderr.
        QVERIFY2(show.err_lines().size() == 1 && show.err_lines().first().startsWith(line), qPrintable(show.err));

        sim::VirtualProgrammer programmer;
        const QString record = scratch.path("line.sqlite");
        // `--yes` skips the arming question, so the refusal can only come from checking the job.
        const CliRun burn =
            run_tool({"-P", port_of(programmer), "--record", record, "burn", "--auto", "--yes", "--job", job});
        QCOMPARE(burn.status, 2);
        QVERIFY(burn.out.isEmpty());
        QCOMPARE(burn.err_lines(), show.err_lines());
        QVERIFY(programmer.received_bytes().empty());
        // The record file's absence shows that the job was checked before the record was opened.
        QVERIFY2(!QFileInfo::exists(record), "the record was opened for a job that was refused");
    }

    void what_is_not_a_regular_file_is_refused_at_once_data()
    {
        QTest::addColumn<bool>("fifo");
        // A folder at the job path, and a FIFO at that path.
        QTest::newRow("a folder") << false;
        QTest::newRow("a FIFO, no writer at its other end") << true;
    }
    void what_is_not_a_regular_file_is_refused_at_once()
    {
        QFETCH(bool, fifo);
        Scratch scratch;
        const QString job = scratch.path("job.json");
        // With no process writing to the FIFO, opening it for reading would block. The test
        // expects the run to end with a refusal, which requires the file's type to be checked
        // before it is opened.
        QVERIFY(fifo ? ::mkfifo(QFile::encodeName(job).constData(), 0600) == 0 : QDir().mkdir(job));
        sim::VirtualProgrammer programmer;
        const QString record = scratch.path("line.sqlite");
        const CliRun burn =
            run_tool({"-P", port_of(programmer), "--record", record, "burn", "--auto", "--yes", "--job", job});
        QCOMPARE(burn.status, 2);
        QCOMPARE(burn.err_lines(), QStringList{"vostrel-cli: job " + job + " refused: not a regular file"});
        QVERIFY(programmer.received_bytes().empty());
        QVERIFY(!QFileInfo::exists(record));
    }

    // The operator types the first 12 digits of the job's hash: not those of
    // the keys it holds, nor a slip.
    void arming_asks_for_the_jobs_digits_data()
    {
        // An empty answer is replaced by the job's own first 12 digits. The other rows type the
        // digits of the key list written as a key file, or a made-up string.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("started");
        QTest::newRow("the job's digits") << QString() << true;
        QTest::newRow("the digits of the keys it holds") << sha256_of("5\n17\n63\n").left(12) << false;
        QTest::newRow("a slip") << QStringLiteral("0123456789ab") << false;
    }
    void arming_asks_for_the_jobs_digits()
    {
        QFETCH(QString, answer);
        QFETCH(bool, started);
        Scratch scratch;
        // The quota of 20 makes the arming summary include a quota line.
        const QByteArray content = job_json(good_fields + ", \"quota\": 20");
        const QString job = scratch.file("job.json", content);
        const QString hash = sha256_of(content);
        if (answer.isEmpty())
            answer = hash.left(12);
        // Setting the programmer's version report, as the next lines do, lets a started run prove
        // it sent bytes, then stop without burning anything.
        sim::VirtualProgrammer programmer;
        // The gate refuses this programmer: a run that started ends there.
        programmer.set_version_report({2, 1, 2, 1, 3, 3, 5});
        // The answer is typed three times, so a repeated question would still find input. The
        // passing row checks that the question was asked only once.
        QBuffer typed;
        typed.setData(QStringList{answer, answer, answer}.join('\n').toUtf8() + '\n');
        typed.open(QIODevice::ReadOnly);
        const QString record = scratch.path("line.sqlite");
        // `--yes` is left out so the tool asks for the digits. Marking the buffer as a terminal
        // lets the tool treat it as an operator's keyboard.
        const CliRun run = run_tool({"-P", port_of(programmer), "--record", record, "burn", "--auto", "--job", job},
                                    [&typed](CliEnvironment& env) {
                                        env.in = &typed;
                                        env.in_is_terminal = true;
                                    });
        // What is about to run, shown before the question.
        for (const QString& shown :
             {"  job:       " + job, "  SHA-256:   " + hash.left(12) + " (" + hash + ")",
              QString("  chip kind: KIRN, 3 keys"), QString("  lot:       WO-7"),
              QString("  quota:     20 passed chips of this job and lot"), QString("  label:     rev B")})
            QVERIFY2(run.err_lines().contains(shown), qPrintable(shown + "\n" + run.err));
        if (started) {
            // Status 1 comes from the programmer's gate refusing the run after arming. The bytes
            // the programmer received show that the run did start.
            QCOMPARE(run.status, 1);
            QCOMPARE(run.err.count("Type the first 12 hex digits of the SHA-256 to start: "), 1);
            QVERIFY(!programmer.received_bytes().empty());
            return;
        }
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("vostrel-cli: those are not the job's digits; nothing was sent"),
                 qPrintable(run.err));
        QVERIFY(programmer.received_bytes().empty());
        // A wrong answer sends nothing, and the record ends up with zero rows.
        QCOMPARE(record_rows(record).size(), 0);
    }

    // A job holds the kind and the keys: neither is taken beside it, and only
    // the production mode runs a job.
    void what_a_job_holds_is_not_taken_beside_it_data()
    {
        // JOB and KEYS are placeholders for paths that exist only once the scratch folder is made.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("--kind") << QStringList{"burn", "--auto", "--yes", "--kind", "kirn", "--job", "JOB"}
                                << "--kind comes from the job: give --job, or --kind and a key file, not both";
        QTest::newRow("a key file") << QStringList{"burn", "--auto", "--yes", "--job", "JOB", "KEYS"}
                                    << "the keys come from the job: give --job, or --kind and a key file, not both "
                                       "(got 'KEYS')";
        QTest::newRow("a plain burn") << QStringList{"burn", "--job", "JOB"}
                                      << "--job is run by the production mode alone: 'burn --auto --job FILE'";
        QTest::newRow("load") << QStringList{"load", "--kind", "olva", "--job", "JOB", "KEYS"}
                              << "option --job does not apply to 'load'";
        QTest::newRow("job show") << QStringList{"job", "show", "--lot", "x", "JOB"}
                                  << "option --lot does not apply to 'job'";
        QTest::newRow("an empty --job") << QStringList{"burn", "--auto", "--yes", "--job", ""}
                                        << "--job needs a job file";
    }
    void what_a_job_holds_is_not_taken_beside_it()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        Scratch scratch;
        const QString job = scratch.file("job.json", job_json(good_fields));
        const QString keys = scratch.file("keys.txt", "5\n");
        // The pattern is anchored, so only an argument that is exactly "JOB" or "KEYS" is
        // replaced.
        arguments.replaceInStrings(QRegularExpression("^JOB$"), job);
        arguments.replaceInStrings(QRegularExpression("^KEYS$"), keys);
        said.replace("KEYS", keys);
        sim::VirtualProgrammer programmer;
        // `-P` is added only for commands other than `job`, because `job` refuses `--port`, which
        // would change the first error line.
        const CliRun run =
            run_tool((arguments.first() == "job" ? QStringList() : QStringList{"-P", port_of(programmer)}) + arguments);
        QCOMPARE(run.status, 2);
        // Only the first stderr line is compared.
        QCOMPARE(run.err_lines().first(), "vostrel-cli: " + said);
        QVERIFY(programmer.received_bytes().empty());
    }

    // A quota is counted in the record, across the stations that share it:
    // only a database can. A CSV record or none is refused before any byte.
    void a_quota_needs_a_database_record_data()
    {
        // RECORD is replaced by a path in the scratch folder, so "RECORD.csv" becomes
        // "<scratch>/line.csv".
        QTest::addColumn<QStringList>("record");
        QTest::addColumn<QString>("said");
        QTest::newRow("a CSV file") << QStringList{"--record", "RECORD.csv"}
                                    << "the job JOB stops at a quota of 20 passed chips, counted in the record; a CSV "
                                       "file cannot count them: give a database --record (an .sqlite or .db file, or "
                                       "a postgresql:// URL)";
        QTest::newRow("no record") << QStringList{"--no-record"}
                                   << "the job JOB stops at a quota of 20 passed chips, counted in the record: give a "
                                      "database --record (an .sqlite or .db file, or a postgresql:// URL)";
        QTest::newRow("an SQLite file") << QStringList{"--record", "RECORD.sqlite"} << QString();
    }
    void a_quota_needs_a_database_record()
    {
        QFETCH(QStringList, record);
        QFETCH(QString, said);
        Scratch scratch;
        const QString job = scratch.file("job.json", job_json(good_fields + ", \"quota\": 20"));
        // This is a plain substring replacement, so the extension after RECORD is kept.
        record.replaceInStrings("RECORD", scratch.path("line"));
        said.replace("JOB", job);
        sim::VirtualProgrammer programmer;
        programmer.set_version_report({2, 1, 2, 1, 3, 3, 5});
        const CliRun run = run_tool(QStringList{"-P", port_of(programmer)} + record +
                                    QStringList{"burn", "--auto", "--yes", "--job", job});
        // An empty `said` marks the database row: the run is accepted, then ends with status 1 at
        // the programmer's gate.
        if (said.isEmpty()) {
            // Taken: the run starts, and ends at this programmer's gate.
            QCOMPARE(run.status, 1);
            QVERIFY(!programmer.received_bytes().empty());
            return;
        }
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err_lines(), QStringList{"vostrel-cli: " + said});
        QVERIFY(programmer.received_bytes().empty());
        // Only the job file remains, so a refused run neither creates the CSV file nor creates a
        // database.
        QCOMPARE(files_besides(scratch.path(""), {"job.json"}), QStringList());
    }

    // The job is what is burnt, and every row names it: its hash, lot and
    // label, and the job file as the key file.
    void a_job_run_burns_the_jobs_keys_and_names_the_job_on_its_rows_data()
    {
        // Each row gives a job's bytes, the chip to put in the socket, and the lot and label the
        // record row must carry.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<sim::ChipKind>("chip");
        QTest::addColumn<QString>("lot");
        QTest::addColumn<QString>("label");
        QTest::newRow("KIRN, a lot and a label") << job_json(good_fields) << sim::ChipKind::kirn << "WO-7"
                                                 << "rev B";
        // The job is built by job_document from a Job value: OLVA kind, keys 0, 5 and 369, the
        // lot, quota 0 and the label, matching the expected lot and label columns.
        QTest::newRow("OLVA, as job create writes it, quotes and HTML in its names")
            << job_document(Job{KeyKind::olva, {0, 5, 369}, "\"A\",<b>", 0, "=1+1 ,'x'"}) << sim::ChipKind::olva
            << "\"A\",<b>"
            << "=1+1 ,'x'";
    }
    void a_job_run_burns_the_jobs_keys_and_names_the_job_on_its_rows()
    {
        QFETCH(QByteArray, content);
        QFETCH(sim::ChipKind, chip);
        QFETCH(QString, lot);
        QFETCH(QString, label);
        using namespace std::chrono_literals;
        Scratch scratch;
        const QString job = scratch.file("job.json", content);
        const QString hash = sha256_of(content);
        const QString record = scratch.path("line.sqlite");
        sim::VirtualProgrammer programmer;
        // The socket starts empty so the line reaches "ready". The chip is put in afterwards,
        // because a chip present at start-up is not burnt.
        programmer.set_chip(sim::ChipKind::none);
        // Two burn ticks of 10 ms keep each burn short.
        programmer.set_burn_ticks(2, 10ms);
        production_test::ProductionRun run({"-P", port_of(programmer), "--record", record, "--job", job});
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
        programmer.set_chip(chip);
        QTRY_VERIFY_WITH_TIMEOUT(run.saw("result"), 5000);
        QCOMPARE(run.events("result").first().value("result").toString(), QStringLiteral("pass"));
        QCOMPARE(run.stop(), 0);
        // KIRN keys reach the programmer as their own bytes. OLVA keys are sent as the switch
        // vector built from them.
        if (chip == sim::ChipKind::kirn) {
            QCOMPARE(programmer.last_burnt_keys(), (Bytes{5, 17, 63}));
        } else {
            const QByteArray vector = switch_vector({0, 5, 369});
            QCOMPARE(programmer.last_burnt_vector(), Bytes(vector.begin(), vector.end()));
        }
        const QList<StoredRow> rows = record_rows(record);
        QCOMPARE(rows.size(), 1);
        // The one row names the job by its hash, lot and label. Its key file is the job file, so
        // the key file's hash equals the job's hash.
        const RecordRow& row = rows.first().row;
        QCOMPARE(row.result, RecordResult::passed);
        QCOMPARE(row.job_sha256, hash);
        QCOMPARE(row.lot, lot);
        QCOMPARE(row.label, label);
        QCOMPARE(row.key_file, job);
        QCOMPARE(row.key_file_sha256, hash);
    }

    // The job's quota is the line's, counted in the record by the job and
    // its lot: the line ends once it is reached, and a later run of the job
    // burns nothing.
    void a_jobs_quota_ends_the_line_once_reached()
    {
        using namespace std::chrono_literals;
        // With a quota of 1, the first run burns one chip and stops. The second run on the same
        // record and job finds the quota already reached and burns nothing.
        Scratch scratch;
        const QString job = scratch.file("job.json", job_json(good_fields + ", \"quota\": 1"));
        const QString record = scratch.path("line.sqlite");
        sim::VirtualProgrammer programmer;
        programmer.set_burn_ticks(2, 10ms);
        for (const int burns : {1, 0}) {
            // Each pass starts with an empty socket and a cleared byte log, so the burn count
            // below covers that run only.
            programmer.set_chip(sim::ChipKind::none);
            programmer.clear_received();
            production_test::ProductionRun run({"-P", port_of(programmer), "--record", record, "--job", job});
            QTRY_VERIFY_WITH_TIMEOUT(run.saw("ready"), 5000);
            programmer.set_chip(sim::ChipKind::kirn);
            QTRY_VERIFY_WITH_TIMEOUT(run.saw("quota_reached"), 5000);
            // Reaching the quota ends the run by itself with status 0, without the test stopping
            // it.
            QCOMPARE(run.ended_within(5000), 0);
            QCOMPARE(run.events("result").size(), burns);
            QCOMPARE(production_test::count_of(programmer.received_bytes(), codes::kirn_burn), burns);
        }
        // Across both runs the record holds a single passed row.
        const QList<StoredRow> rows = record_rows(record);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row.result, RecordResult::passed);
    }

private:
    // Returns "1 key" for one and "<n> keys" for any other count, as in the tool's output.
    static QString counted_keys(int count) { return QString::number(count) + (count == 1 ? " key" : " keys"); }
};

// Runs the tests in a console application with no GUI.
QTEST_GUILESS_MAIN(TestJobs)
#include "test_jobs.moc"
