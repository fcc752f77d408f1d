// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QtTest>

#include "key_text_invariants.h"

namespace {

// The input files of one folder of tests/fuzz; a folder's README explains it and is not an input.
QStringList inputs(const char* folder)
{
    const QDir dir(QStringLiteral(VOSTREL_FUZZ_INPUTS "/") + QLatin1String(folder));
    QStringList paths;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!name.startsWith(QLatin1String("README")))
            paths << dir.filePath(name);
    }
    return paths;
}

} // namespace

// Replays the fuzzer's seeds and every input that once broke a property, so
// the ordinary build keeps them passing without libFuzzer.
class TestFuzzReplay : public QObject {
    Q_OBJECT

private slots:
    void seeds_are_found();
    void replays_data();
    void replays();
};

void TestFuzzReplay::seeds_are_found()
{
    // A moved folder must not leave the replay passing on nothing.
    QVERIFY(inputs("corpus").size() >= 10);
}

void TestFuzzReplay::replays_data()
{
    QTest::addColumn<QString>("path");
    for (const char* folder : {"corpus", "regressions"}) {
        for (const QString& path : inputs(folder))
            QTest::newRow(qPrintable(QLatin1String(folder) + QLatin1Char('/') + QFileInfo(path).fileName())) << path;
    }
}

void TestFuzzReplay::replays()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QString violation = key_text_invariant_violation(file.readAll());
    QVERIFY2(violation.isEmpty(), qPrintable(violation));
}

QTEST_MAIN(TestFuzzReplay)
#include "test_fuzz_replay.moc"
