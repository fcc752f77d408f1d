// SPDX-License-Identifier: GPL-3.0-or-later
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include "app/ui_trace.h"

namespace {

// Reads the trace as one JSON object per non-blank line. A file that cannot be opened gives an
// empty list, so the tests' count comparisons fail instead.
QList<QJsonObject> lines_of(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line that is not one JSON object shows as an empty one, and fails the comparison.
        lines << (error.error == QJsonParseError::NoError ? document.object() : QJsonObject());
    }
    return lines;
}

// Counts the lines whose kind field equals kind. A line that failed to parse has no kind, so it is
// never counted.
int count_of(const QList<QJsonObject>& lines, const QString& kind)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QJsonObject& o) { return o["kind"] == kind; }));
}

} // namespace

// The window's UI trace, which the benchmark and the package's smoke test read.
class TestUiTrace : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each test function and before each data row. The counter gives every run a
        // new file name, 1.trace, 2.trace and so on, and the variable is set before any test asks
        // for a trace.
        QVERIFY(dir_.isValid());
        // A file of its own for every row: the trace appends.
        path_ = dir_.filePath(QStringLiteral("%1.trace").arg(++files_));
        qputenv("VOSTREL_UI_TRACE", QFile::encodeName(path_));
    }
    // Unset after each run, so a later test has a trace only if init sets the variable again.
    void cleanup() { qunsetenv("VOSTREL_UI_TRACE"); }

    // There is no trace without the variable, and none when the named file cannot be created
    // because its folder does not exist.
    void off_unless_a_file_is_named()
    {
        qunsetenv("VOSTREL_UI_TRACE");
        QVERIFY(!UiTrace::from_environment());
        qputenv("VOSTREL_UI_TRACE", QFile::encodeName(dir_.filePath("no-such-folder/ui.trace")));
        QVERIFY(!UiTrace::from_environment());
    }

    // Each row records one change of the given kind and expects its text back under field.
    // Progress rows expect the text turned into a number, and 106 stays 106 although it is past a
    // full bar.
    void each_change_is_one_json_line_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("label") << "label"
                               << "VX-220 (KIRN)"
                               << "text" << QJsonValue("VX-220 (KIRN)");
        QTest::newRow("empty status") << "status"
                                      << ""
                                      << "text" << QJsonValue("");
        // The quote, backslash, newline, tab and control character all have to be escaped, so the
        // record stays on one line that parses back to the same string.
        const QString awkward = QString::fromUtf8("Файл \"a\\b\"\nвторая\tстрока \x01");
        QTest::newRow("log with what JSON escapes") << "log" << awkward << "text" << QJsonValue(awkward);
        QTest::newRow("progress is a number") << "progress"
                                              << "42"
                                              << "value" << QJsonValue(42);
        QTest::newRow("progress past the bar") << "progress"
                                               << "106"
                                               << "value" << QJsonValue(106);
    }
    void each_change_is_one_json_line()
    {
        QFETCH(QString, what);
        QFETCH(QString, text);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        {
            // The trace lives only in this block, so the file is read after the trace has been
            // destroyed.
            const std::unique_ptr<UiTrace> trace = UiTrace::from_environment();
            QVERIFY(trace);
            trace->record(what.toLatin1().constData(), text);
        }
        const QList<QJsonObject> lines = lines_of(path_);
        // Two lines: the start line the trace writes when it is created, then the one recorded
        // change.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]["kind"].toString(), QString("start"));
        QCOMPARE(lines[1]["kind"].toString(), what);
        QCOMPARE(lines[1][field], value);
        QCOMPARE(lines[1].size(), 3); // t, kind and the one field
        // Times never go backwards from the start line, and the start time is positive.
        QVERIFY(lines[1]["t"].toDouble() >= lines[0]["t"].toDouble());
        QVERIFY(lines[0]["t"].toDouble() > 0);
    }

    void the_first_frame_is_recorded_once()
    {
        const std::unique_ptr<UiTrace> trace = UiTrace::from_environment();
        QVERIFY(trace);
        // Nothing is recorded as shown while no widget is visible. Once the first window is
        // painted, one shown line must appear, and later windows must not add another.
        QCOMPARE(count_of(lines_of(path_), "shown"), 0);
        QWidget first;
        first.show();
        QTRY_COMPARE_WITH_TIMEOUT(count_of(lines_of(path_), "shown"), 1, 5000);
        QWidget second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // What the second expose would queue has run by the time this does.
        bool flushed = false;
        QMetaObject::invokeMethod(
            this, [&] { flushed = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(flushed, 5000);
        const QList<QJsonObject> lines = lines_of(path_);
        QCOMPARE(count_of(lines, "shown"), 1);
        // The start line is still first, so the shown line came after it.
        QCOMPARE(lines.first()["kind"].toString(), QString("start"));
    }

private:
    QTemporaryDir dir_;
    QString path_;
    int files_ = 0;
};

QTEST_MAIN(TestUiTrace)
#include "test_ui_trace.moc"
