// SPDX-License-Identifier: GPL-3.0-or-later
// Every text the station shows goes through tr() and has its finished
// Russian translation, with the same placeholders; no translation is left
// over from a text the code no longer has. The code's texts are read by
// lupdate itself, so a tr() text missing from the .ts file fails here.
#include <QtTest>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include "station/station_translation.h"

namespace {

struct Message {
    QString context;
    QString source;
    bool numerus = false;
    QString type; // the translation's type: empty when finished
    QStringList translations;
};

// Reads a .ts file into one Message per <message>. The context comes from the latest <name>
// element, and a message is appended only once its <translation> has been read. If the file cannot
// be opened, `error` is set and the list is empty. On an XML error, `error` is set and the
// messages read so far are still returned, so callers go by `error`, not by the list.
QList<Message> read_ts(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + file.errorString();
        return {};
    }
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Each <name> start element sets the context, so the messages that follow take the name of
        // the context they sit in.
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starts afresh so nothing from the previous message carries over.
            message = Message();
            message.context = context;
            message.numerus = xml.attributes().value(QStringLiteral("numerus")) == QLatin1String("yes");
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute is read first, because readElementText moves past the element.
            message.type = xml.attributes().value(QStringLiteral("type")).toString();
            // A numerus translation holds one child per plural form; readNextStartElement walks
            // them and stops at </translation>.
            if (message.numerus) {
                while (xml.readNextStartElement())
                    message.translations << xml.readElementText();
            } else {
                message.translations << xml.readElementText();
            }
            // A message's source comes before its translation, so the message is complete here.
            messages << message;
        }
    }
    if (xml.hasError())
        error = path + QStringLiteral(": ") + xml.errorString();
    return messages;
}

// The texts lupdate finds in the station's code, as a .ts file of `language`.
QList<Message> texts_in_code(const QString& language, QString& error)
{
    // The directory is removed when this function returns, so read_ts must run before that.
    QTemporaryDir dir;
    const QString ts = dir.filePath(QStringLiteral("code_%1.ts").arg(language));
    QProcess lupdate;
    // Merged channels let a failure report show lupdate's error output along with the rest.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(VOSTREL_LUPDATE),
                  {QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-source-language"),
                   QStringLiteral("en"), QStringLiteral("-target-language"), language,
                   QStringLiteral(VOSTREL_STATION_SOURCES), QStringLiteral("-ts"), ts});
    // A start failure, a run longer than 60 seconds or a non-zero exit all count as failure.
    if (!lupdate.waitForFinished(60000) || lupdate.exitCode() != 0) {
        error = QStringLiteral("lupdate failed: ") + QString::fromUtf8(lupdate.readAll());
        return {};
    }
    return read_ts(ts, error);
}

// Pairs a code text with its shipped translation, for example "StationWindow / %1, %n key(s)". Two
// messages with the same key collapse into one entry, and the hash keeps the last.
QString key(const Message& m)
{
    return m.context + QStringLiteral(" / ") + m.source;
}

// Collects each %1 to %9 and %n as a set, so order and repetition don't count. For example, "%1,
// %n key(s)" gives {%1, %n}.
QSet<QString> placeholders(const QString& text)
{
    QSet<QString> found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%[1-9n]")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    return found;
}

// Numerus forms: Russian has three (1, 2-4, 5 and more), English two.
int plural_forms(const QString& language)
{
    // Any language other than "ru" gets two forms.
    return language == QLatin1String("ru") ? 3 : 2;
}

} // namespace

class TestStationTranslation : public QObject {
    Q_OBJECT
private slots:
    void every_text_has_its_translation_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("ts");
        QTest::addColumn<bool>("plural_only");
        // The Russian file must translate every text in the code; the English file is checked for
        // plural texts only.
        QTest::newRow("Russian") << "ru" << VOSTREL_STATION_TS_RU << false;
        // English is the code's own: its file gives the plural forms alone.
        QTest::newRow("English plurals") << "en" << VOSTREL_STATION_TS_EN << true;
    }
    void every_text_has_its_translation()
    {
        QFETCH(QString, language);
        QFETCH(QString, ts);
        QFETCH(bool, plural_only);
        QString error;
        const QList<Message> shipped = read_ts(ts, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QList<Message> code = texts_in_code(language, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // More than 50 texts are required for the full check, so a run that finds almost nothing
        // cannot pass by comparing too little.
        QVERIFY(code.size() > 50 || plural_only);
        // Only numerus texts are kept for English, since its file gives the plural forms alone.
        if (plural_only)
            code.erase(std::remove_if(code.begin(), code.end(), [](const Message& m) { return !m.numerus; }),
                       code.end());
        // Even after that filter, at least one text must remain to check.
        QVERIFY(!code.isEmpty());

        QHash<QString, Message> by_key;
        for (const Message& m : shipped)
            by_key.insert(key(m), m);
        QStringList problems;
        // Problems are gathered rather than verified one by one, so a single run lists them all.
        for (const Message& m : code) {
            const auto found = by_key.constFind(key(m));
            if (found == by_key.constEnd()) {
                problems << QStringLiteral("not in %1: %2").arg(QFileInfo(ts).fileName(), key(m));
                continue;
            }
            // A type such as "unfinished" or "vanished" means the translation is not finished.
            if (!found->type.isEmpty())
                problems << QStringLiteral("%1 (%2)").arg(key(m), found->type);
            // Russian plurals need 3 forms, English plurals 2, and plain texts 1. For example, a
            // Russian plural shipped with 2 forms reports "…: 2 forms".
            if (found->translations.size() != (m.numerus ? plural_forms(language) : 1))
                problems << QStringLiteral("%1: %2 forms").arg(key(m)).arg(found->translations.size());
            for (const QString& translation : found->translations) {
                // A translation that is only whitespace counts as missing; placeholders are
                // compared only for translations that have text.
                if (translation.trimmed().isEmpty())
                    problems << QStringLiteral("no translation: ") + key(m);
                else if (placeholders(translation) != placeholders(m.source))
                    problems << QStringLiteral("placeholders differ: %1 -> %2").arg(key(m), translation);
            }
        }
        // And nothing the code no longer says.
        QSet<QString> in_code;
        for (const Message& m : code)
            in_code << key(m);
        // With plural_only, the code list holds numerus texts only, so any plain text in the
        // English file is reported as left over.
        for (const Message& m : shipped)
            if (!in_code.contains(key(m)))
                problems << QStringLiteral("left over in %1: %2").arg(QFileInfo(ts).fileName(), key(m));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // What the program loads from the system's locale, built in at build time.
    void the_translation_built_into_the_program()
    {
        // The count passed to translate picks the plural form: 3 and 5 fall in different Russian
        // forms, so both are checked.
        QTranslator russian;
        QVERIFY(load_station_translation(russian, QLocale(QLocale::Russian, QLocale::Russia)));
        QCOMPARE(russian.translate("TileState", "PASS"), QStringLiteral("ГОДНА"));
        QCOMPARE(russian.translate("StationWindow", "%1, %n key(s)", nullptr, 3), QStringLiteral("%1, %n ключа"));
        QCOMPARE(russian.translate("StationWindow", "%1, %n key(s)", nullptr, 5), QStringLiteral("%1, %n ключей"));
        QTranslator english;
        QVERIFY(load_station_translation(english, QLocale(QLocale::English, QLocale::UnitedStates)));
        QCOMPARE(english.translate("StationWindow", "%1, %n key(s)", nullptr, 1), QStringLiteral("%1, %n key"));
        // A language with no file of its own gets the English plurals.
        QTranslator german;
        // Loading still succeeds for German, and the English plurals answer.
        QVERIFY(load_station_translation(german, QLocale(QLocale::German, QLocale::Germany)));
        QCOMPARE(german.translate("StationWindow", "%1, %n key(s)", nullptr, 2), QStringLiteral("%1, %n keys"));
    }
};

QTEST_MAIN(TestStationTranslation)
#include "test_station_translation.moc"
