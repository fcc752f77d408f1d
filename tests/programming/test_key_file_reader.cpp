// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "monitor/link_state.h"
#include "programming/key_check.h"
#include "programming/key_file_loader.h"
#include "programming/key_file_reader.h"
#include "recording_output.h"

// Reads key files from disk through read_key_file, decode_key_text and load_key_file, and feeds
// the text that was read on to check_keys.
class TestKeyFileReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reads_text_data();
    void reads_text();
    void rejects_bytes_data();
    void rejects_bytes();
    void rejects_missing_file();
    void rejects_directory();
    void text_reaches_check_data();
    void text_reaches_check();
    void refuses_what_is_not_a_small_regular_file_data();
    void refuses_what_is_not_a_small_regular_file();
    void a_file_at_the_bound_is_read();
    void notes_a_byte_order_mark_data();
    void notes_a_byte_order_mark();
    void the_loader_says_why_a_file_was_not_loaded_data();
    void the_loader_says_why_a_file_was_not_loaded();

private:
    QString write_file(const QByteArray& bytes);

    // A single temporary directory for the whole test case, removed together with the object.
    QTemporaryDir dir_;
    // Shared by write_file and the path-building tests, so each file name in dir_ is new.
    int file_count_ = 0;
};

void TestKeyFileReader::initTestCase()
{
    // The reader decodes with the locale's codec; the rows below are UTF-8 whatever the machine's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QVERIFY(dir_.isValid());
}

// Stops the whole run with qFatal on a failed open or a short write, since every later check
// depends on the bytes on disk.
QString TestKeyFileReader::write_file(const QByteArray& bytes)
{
    const QString path = dir_.filePath(QStringLiteral("keys_%1.txt").arg(++file_count_));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Line ends are normalised: CR LF and a lone CR each become LF, so "5\r\r\n" is a lone CR followed
// by a CR LF, two line ends, and "5\n\r6" is an LF followed by a lone CR.
void TestKeyFileReader::reads_text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("LF") << QByteArray("5\n6\n") << QStringLiteral("5\n6\n");
    QTest::newRow("CR LF") << QByteArray("5\r\n6\r\n") << QStringLiteral("5\n6\n");
    QTest::newRow("CR") << QByteArray("5\r6\r") << QStringLiteral("5\n6\n");
    QTest::newRow("mixed") << QByteArray("1\r2\n3\r\n4") << QStringLiteral("1\n2\n3\n4");
    QTest::newRow("CR before CR LF") << QByteArray("5\r\r\n") << QStringLiteral("5\n\n");
    QTest::newRow("LF CR is two ends") << QByteArray("5\n\r6") << QStringLiteral("5\n\n6");
    // The mark is kept as U+FEFF at the start of the text, not dropped.
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF"
                                                        "5\n")
                                          << QStringLiteral("\uFEFF5\n");
    QTest::newRow("non-ASCII text") << QByteArray("\xD9\xA5\n\xF0\x9D\x9F\x8F\n") << QStringLiteral("٥\n\U0001D7CF\n");
    // A NUL byte is valid UTF-8 and comes through as QChar(0).
    QTest::newRow("NUL byte") << QByteArray("5\0", 2) << QStringLiteral("5") + QChar(0);
}

void TestKeyFileReader::reads_text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const KeyFileText read = read_key_file(write_file(bytes));
    // error is compared before ok so that a failing row shows why the file was refused.
    QCOMPARE(read.error, QString());
    QVERIFY(read.ok);
    QCOMPARE(read.text, text);
}

// Each row holds bytes that are not valid UTF-8: a byte that never occurs, a sequence left
// unfinished, an overlong form, a surrogate, or a point past U+10FFFF.
void TestKeyFileReader::rejects_bytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("byte FF") << QByteArray("5\n\xFF\n");
    QTest::newRow("Latin-1 letter") << QByteArray("caf\xE9\n");
    QTest::newRow("lone continuation byte") << QByteArray("\x80"
                                                          "5\n");
    QTest::newRow("sequence cut by end of file") << QByteArray("5\n\xD9");
    QTest::newRow("sequence cut by LF") << QByteArray("\xE2\x82\n");
    QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
}

void TestKeyFileReader::rejects_bytes()
{
    QFETCH(QByteArray, bytes);
    const KeyFileText read = read_key_file(write_file(bytes));
    QVERIFY(!read.ok);
    QVERIFY(!read.error.isEmpty());
    // A refused file yields no partial text.
    QCOMPARE(read.text, QString());
}

void TestKeyFileReader::rejects_missing_file()
{
    const KeyFileText read = read_key_file(dir_.filePath(QStringLiteral("absent.txt")));
    QVERIFY(!read.ok);
    // The error names the file that could not be read.
    QVERIFY(read.error.contains(QStringLiteral("absent.txt")));
}

void TestKeyFileReader::rejects_directory()
{
    const KeyFileText read = read_key_file(dir_.path());
    QVERIFY(!read.ok);
    QVERIFY(!read.error.isEmpty());
}

// Bytes go through the reader and then through check_keys with the KIRN bound, so line-end
// normalisation and the kept mark both reach the check.
void TestKeyFileReader::text_reaches_check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("log_line");

    QTest::newRow("CR line ends") << QByteArray("5\r6\r") << true << QList<int>{5, 6} << QString();
    QTest::newRow("CR LF line ends") << QByteArray("5\r\n6\r\n") << true << QList<int>{5, 6} << QString();
    // "5\r\n\r\n" reads as "5\n\n": key 5, then an empty line that check_keys rejects.
    QTest::newRow("CR LF then empty line")
        << QByteArray("5\r\n\r\n") << false << QList<int>{5} << QStringLiteral("Ключ \n некорректен");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "5\r\n")
                                     << false << QList<int>{} << QStringLiteral("Ключ \uFEFF5\n некорректен");
}

void TestKeyFileReader::text_reaches_check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, passed);
    QFETCH(QList<int>, keys);
    QFETCH(QString, log_line);
    const KeyFileText read = read_key_file(write_file(bytes));
    QVERIFY(read.ok);
    const KeyCheckOutcome outcome = check_keys(read.text, kirn_key_max);
    QCOMPARE(outcome.passed, passed);
    QCOMPARE(outcome.keys, keys);
    QCOMPARE(outcome.log_line, log_line);
}

QTEST_GUILESS_MAIN(TestKeyFileReader)
#include "test_key_file_reader.moc"

void TestKeyFileReader::refuses_what_is_not_a_small_regular_file_data()
{
    // kind picks what is put at the path; reason is the part of the error expected after the
    // common prefix checked below.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "это не обычный файл";
    QTest::newRow("character device") << "device"
                                      << "это не обычный файл";
    QTest::newRow("directory") << "directory"
                               << "это не обычный файл";
    QTest::newRow("one byte over the bound") << "large"
                                             << "больше допустимых";
    QTest::newRow("2 GiB, sparse") << "huge"
                                   << "больше допустимых";
}

void TestKeyFileReader::refuses_what_is_not_a_small_regular_file()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path = dir_.filePath(QStringLiteral("refused_%1").arg(++file_count_));
    // A FIFO is made with mkfifo, the device is /dev/zero and the directory is dir_ itself; the
    // size rows write "5\n" and then resize the file to key_file_max_bytes + 1, or to 2 << 30 =
    // 2147483648 bytes, which is sparse, so no data is written.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "device")
        path = QStringLiteral("/dev/zero");
    else if (kind == "directory")
        path = dir_.path();
    else
        QVERIFY(QFile(write_file("5\n")).rename(path) &&
                QFile(path).resize(kind == "large" ? key_file_max_bytes + 1 : (qint64(2) << 30)));
    // A FIFO with no writer would block a plain open() for good: the read runs
    // aside so that such a fault fails the test instead of hanging it.
    auto read = std::async(std::launch::async, [path] { return read_key_file(path); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go (a writer that opens and closes at once) before failing.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        // A std::async future waits for its task when it is destroyed, so returning through QFAIL
        // would hang as well unless the reader is let go first.
        if (writer >= 0)
            ::close(writer);
        QFAIL("blocked reading a key file");
    }
    const KeyFileText result = read.get();
    QVERIFY(!result.ok);
    // The message starts with the file name and then names the reason; QVERIFY2 prints it when
    // either part does not match.
    QVERIFY2(result.error.startsWith("Файл " + path + " не загружен: ") && result.error.contains(reason),
             qPrintable(result.error));
    QCOMPARE(result.text, QString());
}

// The bound passed as 4 is inclusive: "1\n2\n" is 4 bytes and is read, while "1\n2\n3" is 5 bytes
// and is refused.
void TestKeyFileReader::a_file_at_the_bound_is_read()
{
    const KeyFileText small = read_key_file(write_file("1\n2\n"), 4);
    QVERIFY(small.ok);
    QCOMPARE(small.text, QStringLiteral("1\n2\n"));
    QVERIFY(!read_key_file(write_file("1\n2\n3"), 4).ok);
}

// Only a mark at the very start counts; the same bytes after the first line do not.
void TestKeyFileReader::notes_a_byte_order_mark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("bom");
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF"
                                              "5\n")
                                << true;
    QTest::newRow("no mark") << QByteArray("5\n") << false;
    QTest::newRow("mark not at the start") << QByteArray("5\n\xEF\xBB\xBF") << false;
}

void TestKeyFileReader::notes_a_byte_order_mark()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, bom);
    // Decodes bytes already in memory with the codec given, so no file is touched.
    const KeyFileText decoded = decode_key_text(bytes, QTextCodec::codecForName("UTF-8"), "keys.txt");
    QVERIFY(decoded.ok);
    QCOMPARE(decoded.starts_with_bom, bom);
    // In a single-byte encoding the mark is three ordinary characters, and still noted.
    QCOMPARE(decode_key_text(bytes, QTextCodec::codecForName("ISO-8859-1"), "keys.txt").starts_with_bom, bom);
}

// log holds one expected fragment for each line the loader writes, in order; the mark case writes
// three lines, the check's message first.
void TestKeyFileReader::the_loader_says_why_a_file_was_not_loaded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("missing") << "missing" << QStringList{"не удалось открыть"};
    QTest::newRow("no right to read") << "unreadable" << QStringList{"не удалось открыть"};
    QTest::newRow("not text") << "binary" << QStringList{"не текст в кодировке UTF-8"};
    QTest::newRow("byte-order mark") << "bom"
                                     << QStringList{"Ключ \uFEFF5\n некорректен", "метки порядка байтов",
                                                    "Файл не прошёл верификацию"};
}

void TestKeyFileReader::the_loader_says_why_a_file_was_not_loaded()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, log);
    // The "missing" case keeps this absent_N.txt path, which is never created.
    QString path = dir_.filePath(QStringLiteral("absent_%1.txt").arg(++file_count_));
    if (kind == "unreadable") {
        // Root can read the file whatever its mode, so the unreadable case would load.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        path = write_file("5\n");
        // Owner write only: the read bit is gone, so opening the file for reading fails.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == "binary") {
        path = write_file("5\n\xFF\n");
    } else if (kind == "bom") {
        path = write_file("\xEF\xBB\xBF"
                          "5\n");
    }
    LinkState link;
    // A known list is set before the load, so the last check can show that a failed load leaves
    // mas_olva as it was.
    link.lock()->mas_olva = QList<int>{7};
    RecordingOutput out;
    QVERIFY(!load_key_file(link, out, QUrl::fromLocalFile(path)));
    QCOMPARE(out.log.size(), log.size());
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(out.log.at(i).contains(log.at(i)), qPrintable(out.log.at(i)));
    // In the mark case the first line is the check's message, not the "not loaded" prefix.
    if (kind != "bom")
        QVERIFY(out.log.first().startsWith("Файл " + path + " не загружен: "));
    QCOMPARE(link.lock()->mas_olva, std::optional<QList<int>>(QList<int>{7}));
}
