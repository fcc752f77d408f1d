#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "programming/key_check.h"
#include "programming/key_file_reader.h"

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

private:
    QString write_file(const QByteArray& bytes);

    QTemporaryDir dir_;
    int file_count_ = 0;
};

void TestKeyFileReader::initTestCase()
{
    // The reader decodes with the locale's codec; the rows below are UTF-8 whatever the machine's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QVERIFY(dir_.isValid());
}

QString TestKeyFileReader::write_file(const QByteArray& bytes)
{
    const QString path = dir_.filePath(QStringLiteral("keys_%1.txt").arg(++file_count_));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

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
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF"
                                                        "5\n")
                                          << QStringLiteral("\uFEFF5\n");
    QTest::newRow("non-ASCII text") << QByteArray("\xD9\xA5\n\xF0\x9D\x9F\x8F\n") << QStringLiteral("٥\n\U0001D7CF\n");
    QTest::newRow("NUL byte") << QByteArray("5\0", 2) << QStringLiteral("5") + QChar(0);
}

void TestKeyFileReader::reads_text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const KeyFileText read = read_key_file(write_file(bytes));
    QCOMPARE(read.error, QString());
    QVERIFY(read.ok);
    QCOMPARE(read.text, text);
}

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
    QCOMPARE(read.text, QString());
}

void TestKeyFileReader::rejects_missing_file()
{
    const KeyFileText read = read_key_file(dir_.filePath(QStringLiteral("absent.txt")));
    QVERIFY(!read.ok);
    QVERIFY(read.error.contains(QStringLiteral("absent.txt")));
}

void TestKeyFileReader::rejects_directory()
{
    const KeyFileText read = read_key_file(dir_.path());
    QVERIFY(!read.ok);
    QVERIFY(!read.error.isEmpty());
}

void TestKeyFileReader::text_reaches_check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("log_line");

    QTest::newRow("CR line ends") << QByteArray("5\r6\r") << true << QList<int>{5, 6} << QString();
    QTest::newRow("CR LF line ends") << QByteArray("5\r\n6\r\n") << true << QList<int>{5, 6} << QString();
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
