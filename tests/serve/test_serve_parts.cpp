// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the line's page and interface that need no server: the
// reading of --listen and of the token file, query values, the figures of a
// station's card, the JSON's sections, and answers shared between clients.
#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "serve/access_token.h"
#include "serve/line_figures.h"
#include "serve/line_json.h"
#include "serve/listen_address.h"
#include "serve/query_values.h"
#include "serve/shared_answers.h"

namespace {

// Qt Test cases, each fed either by a matching `_data` table of named rows read back with QFETCH
// and QTEST, or by literal values built inline. The listen-address and token cases only check
// `parse_listen_address` and `AccessToken` for acceptance or refusal and for the wording of the
// error. The card cases build `LineFacts` or `SummaryLine` lists and check the sums that
// `station_cards` and `lot_cards` derive, then the shape that `stations_json` gives them. The
// `SharedAnswers` cases use threads, counters and a real wait to show how often the maker callback
// actually runs. This helper gives every row the same chip, so the station tests vary only
// station, programmer serial, command and counts.
SummaryLine line(const QString& station, const QString& serial, const QString& command, int passed, int failed,
                 int interrupted = 0, int refused = 0)
{
    SummaryLine l;
    l.station = station;
    l.serial_number = serial;
    l.chip = QStringLiteral("KIRN");
    l.command = command;
    l.passed = passed;
    l.failed = failed;
    l.interrupted = interrupted;
    l.refused = refused;
    return l;
}

} // namespace

// Each private slot is one test; for a slot with a `_data` sibling, QTest runs it once per row of
// that table.
class TestServeParts : public QObject {
    Q_OBJECT

private slots:
    // Only a numeric IPv4 address or a bracketed IPv6 address is taken, with a port from 0 to
    // 65535 inclusive. Loopback is true for any 127.x.x.x address, for ::1 and for an IPv4-mapped
    // 127 address. Host and port are 0/empty in refused rows because they are never read there.
    void listen_addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("default") << "127.0.0.1:8080" << true << "127.0.0.1" << 8080 << true;
        QTest::newRow("other loopback") << "127.0.0.2:80" << true << "127.0.0.2" << 80 << true;
        QTest::newRow("any IPv4") << "0.0.0.0:8080" << true << "0.0.0.0" << 8080 << false;
        QTest::newRow("a LAN address") << "192.168.1.20:9000" << true << "192.168.1.20" << 9000 << false;
        QTest::newRow("IPv6 loopback") << "[::1]:8080" << true << "::1" << 8080 << true;
        QTest::newRow("any IPv6") << "[::]:8080" << true << "::" << 8080 << false;
        QTest::newRow("IPv4 in IPv6, loopback") << "[::ffff:127.0.0.1]:1" << true << "::ffff:127.0.0.1" << 1 << true;
        QTest::newRow("IPv4 in IPv6, LAN") << "[::ffff:10.0.0.1]:1" << true << "::ffff:10.0.0.1" << 1 << false;
        QTest::newRow("any free port") << "127.0.0.1:0" << true << "127.0.0.1" << 0 << true;
        QTest::newRow("highest port") << "127.0.0.1:65535" << true << "127.0.0.1" << 65535 << true;
        QTest::newRow("port too high") << "127.0.0.1:65536" << false << "" << 0 << false;
        QTest::newRow("negative port") << "127.0.0.1:-1" << false << "" << 0 << false;
        QTest::newRow("port not a number") << "127.0.0.1:http" << false << "" << 0 << false;
        QTest::newRow("no port") << "127.0.0.1" << false << "" << 0 << false;
        QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0 << false;
        QTest::newRow("a name") << "localhost:8080" << false << "" << 0 << false;
        QTest::newRow("IPv6 unbracketed") << "::1:8080" << false << "" << 0 << false;
        QTest::newRow("bracketed IPv4") << "[127.0.0.1]:8080" << false << "" << 0 << false;
        QTest::newRow("no address") << ":8080" << false << "" << 0 << false;
        QTest::newRow("a space") << "127.0.0.1 :8080" << false << "" << 0 << false;
    }

    // A refused text must give an error that begins with "--listen"; the parsed fields are
    // compared only when the text was taken.
    void listen_addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QString error;
        const std::optional<ListenAddress> address = parse_listen_address(text, error);
        QCOMPARE(address.has_value(), taken);
        if (!taken) {
            QVERIFY2(error.startsWith(QLatin1String("--listen")), qPrintable(error));
            return;
        }
        QTEST(address->host, "host");
        QTEST(address->port, "port");
        QTEST(address->loopback, "loopback");
    }

    // The address is parsed with port 0, yet the URL carries the port handed to `url()`, so the
    // caller passes the port actually bound. The IPv6 host, stored without brackets, gets them
    // back in the URL.
    void urls_bracket_ipv6()
    {
        QString error;
        QCOMPARE(parse_listen_address(QStringLiteral("[::1]:0"), error)->url(4711),
                 QStringLiteral("http://[::1]:4711/"));
        QCOMPARE(parse_listen_address(QStringLiteral("127.0.0.1:0"), error)->url(80),
                 QStringLiteral("http://127.0.0.1:80/"));
    }

    // The same 20-character token appears in every accepted row, so each one can be checked
    // against one Authorization header. Any group or other permission bit is refused, and the
    // message shows the mode in octal without the leading zero, e.g. 0640 → "mode 640". The escape
    // character 0x1b draws the same "holds a space" refusal as a plain space. Whitespace around
    // the token, as in "spaces around", is dropped.
    void token_files_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("refusal"); // empty: taken
        const QByteArray token = "k3Y-0123456789abcdef";
        QTest::newRow("owner only") << token + "\n" << 0600 << "";
        QTest::newRow("owner read only") << token << 0400 << "";
        QTest::newRow("spaces around") << "  " + token + "  \n" << 0600 << "";
        QTest::newRow("group reads") << token << 0640 << "can be read or written by others (mode 640)";
        QTest::newRow("others read") << token << 0604 << "can be read or written by others (mode 604)";
        QTest::newRow("group writes") << token << 0620 << "can be read or written by others (mode 620)";
        QTest::newRow("world") << token << 0666 << "can be read or written by others (mode 666)";
        QTest::newRow("empty") << QByteArray() << 0600 << "has 0 characters; it needs at least 16";
        QTest::newRow("short") << QByteArray("short-token") << 0600 << "has 11 characters; it needs at least 16";
        QTest::newRow("a space inside") << QByteArray("k3Y-01234567 89abcdef") << 0600 << "holds a space";
        QTest::newRow("a control character") << QByteArray("k3Y-0123456789\x1b abcdef") << 0600 << "holds a space";
        QTest::newRow("too large") << QByteArray(5000, 'k') << 0600 << "is larger than 4096 bytes";
    }

    void token_files()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("token"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // The mode is set explicitly after writing, because the mode QFile creates the file with
        // depends on the umask, and the row's mode must be exact.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        QString error;
        const std::optional<AccessToken> token = AccessToken::read(path, error);
        if (refusal.isEmpty()) {
            QVERIFY2(token, qPrintable(error));
            // This passes only if the read token equals the 20 characters exactly, which shows the
            // surrounding spaces and newline were trimmed.
            QVERIFY(token->accepts("Bearer k3Y-0123456789abcdef"));
        } else {
            QVERIFY(!token);
            QVERIFY2(error.contains(refusal), qPrintable(error));
            // The refusal names the file's path as well as the reason.
            QVERIFY2(error.contains(path), qPrintable(error));
        }
    }

    // A missing path, a directory and a FIFO are each refused, the last two with the same "not a
    // regular file" reason.
    void token_files_that_are_no_files_are_refused()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!AccessToken::read(dir.filePath(QStringLiteral("missing")), error));
        QVERIFY2(error.contains(QLatin1String("cannot read the token file")), qPrintable(error));
        QVERIFY(!AccessToken::read(dir.path(), error));
        QVERIFY2(error.contains(QLatin1String("is not a regular file")), qPrintable(error));
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!AccessToken::read(fifo, error));
        QVERIFY2(error.contains(QLatin1String("is not a regular file")), qPrintable(error));
    }

    // Changing a file's owner needs root, so elsewhere the test is skipped rather than failed.
    // 65534 here is simply an id other than root's, the one running the test.
    void a_token_file_of_another_user_is_refused()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("token"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("k3Y-0123456789abcdef");
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QString error;
        QVERIFY(!AccessToken::read(path, error));
        QVERIFY2(error.contains(QLatin1String("belongs to another user")), qPrintable(error));
    }

    // The scheme matches in any letter case, and extra spaces between or after are ignored. The
    // token itself must match exactly, case included, with nothing missing or extra. A header with
    // no space after the scheme is refused.
    void authorization_headers_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the token") << "Bearer k3Y-0123456789abcdef" << true;
        QTest::newRow("scheme in lower case") << "bearer k3Y-0123456789abcdef" << true;
        QTest::newRow("scheme in capitals") << "BEARER k3Y-0123456789abcdef" << true;
        QTest::newRow("spaces after") << "Bearer   k3Y-0123456789abcdef  " << true;
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("scheme alone") << "Bearer " << false;
        QTest::newRow("token alone") << "k3Y-0123456789abcdef" << false;
        QTest::newRow("a prefix of it") << "Bearer k3Y-0123456789abcde" << false;
        QTest::newRow("longer") << "Bearer k3Y-0123456789abcdefg" << false;
        QTest::newRow("one character off") << "Bearer k3Y-0123456789abcdeF" << false;
        QTest::newRow("another scheme") << "Basic k3Y-0123456789abcdef" << false;
        QTest::newRow("no space") << "Bearerk3Y-0123456789abcdef" << false;
    }

    // `AccessToken::of` builds a token from a string directly, so these rows need no file.
    void authorization_headers()
    {
        QFETCH(QString, header);
        QTEST(AccessToken::of("k3Y-0123456789abcdef").accepts(header.toStdString()), "accepted");
    }

    // -1 stands for "refused", since any accepted value here lies in 0..1000. Only plain decimal
    // digits are taken; signs, spaces, hex and exponents are all refused. "sixteen nines" still
    // fits in a qint64 and is refused for exceeding 1000. "huge" does not fit in a qint64 at all.
    void whole_numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); // -1: refused
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("the most") << "1000" << qint64(1000);
        QTest::newRow("leading zeros") << "0007" << qint64(7);
        QTest::newRow("above the most") << "1001" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("plus") << "+5" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("letters") << "abc" << qint64(-1);
        QTest::newRow("hex") << "0x10" << qint64(-1);
        QTest::newRow("exponent") << "1e3" << qint64(-1);
        QTest::newRow("fraction") << "1.5" << qint64(-1);
        QTest::newRow("space") << " 5" << qint64(-1);
        QTest::newRow("huge") << "99999999999999999999999" << qint64(-1);
        QTest::newRow("sixteen nines") << "9999999999999999" << qint64(-1);
    }

    void whole_numbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // Both bounds are inclusive: 0 and 1000 are taken, and 1001 is refused.
        const std::optional<qint64> n = whole_number(text.toStdString(), 0, 1000);
        QCOMPARE(n.value_or(-1), value);
    }

    // `query_fault` returns no value when every key is allowed and appears once, including an
    // empty query. Otherwise it returns the message for the fault.
    void query_faults()
    {
        QVERIFY(!query_fault({{"since", "1"}, {"limit", "2"}}, {"since", "limit"}));
        QVERIFY(!query_fault({}, {}));
        QCOMPARE(*query_fault({{"since", "1"}, {"since", "2"}}, {"since"}),
                 QStringLiteral("'since' given more than once"));
        QCOMPARE(*query_fault({{"x", "1"}}, {"since"}), QStringLiteral("unknown query value 'x'"));
    }

    // The cards: today's and the last hour's chips per station and programmer,
    // the commands that program no chip left out, quiet from the newest row.
    void station_cards_add_up_the_record_answers()
    {
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);
        LineFacts facts;
        facts.today = {line("A", "001", "burn", 10, 2, 1, 3), line("A", "001", "identify", 4, 1),
                       line("A", "002", "burn", 5, 0), line("B", "007", "load", 1, 1)};
        facts.last_hour = {line("A", "001", "burn", 3, 1), line("A", "002", "prin", 1, 0)};
        // Each station's newest row: A 60 s ago, B 601 s ago, C three days ago.
        facts.stations = {{"A", now.addSecs(-60)}, {"B", now.addSecs(-601)}, {"C", now.addDays(-3)}};
        // Per programmer, the third figure is carried into `failures_in_row` (001 → 2, 007 → 1).
        facts.runs = {{"A", "001", 2}, {"A", "002", 0}, {"B", "007", 1}};
        // The quiet limit is 600000 ms, i.e. 600 s, so A at 60 s is not quiet and B at 601 s is,
        // by one second.
        const QList<StationCard> cards = station_cards(facts, now, 600000);
        QCOMPARE(cards.size(), 3);
        const StationCard& a = cards.at(0);
        QCOMPARE(a.station, QStringLiteral("A"));
        // A's passed is 10 + 5 from its two burn rows; the identify row's 4 passed and 1 failed
        // are left out, or this would read 19 and failed 3.
        QCOMPARE(a.today.passed, 15);
        QCOMPARE(a.today.failed, 2);
        QCOMPARE(a.today.interrupted, 1);
        QCOMPARE(a.today.refused, 3);
        // Yield is 15 / (15 + 2 + 1): refused chips stay out of the divisor.
        QCOMPARE(*a.today.yield(), 15.0 / 18.0);
        // Last hour: burn 3 + 1 plus prin 1 + 0 gives 5, so prin counts as programming chips and
        // failures count as worked on.
        QCOMPARE(a.last_hour.worked_on(), 5);
        QVERIFY(!a.quiet);
        QCOMPARE(a.programmers.size(), 2);
        QCOMPARE(a.programmers.at(0).serial_number, QStringLiteral("001"));
        QCOMPARE(a.programmers.at(0).today.passed, 10);
        QCOMPARE(a.programmers.at(0).failures_in_row, 2);
        QCOMPARE(a.programmers.at(1).today.passed, 5);
        QVERIFY(cards.at(1).quiet);
        QCOMPARE(cards.at(1).last_hour.worked_on(), 0);
        // B has no last-hour rows, so its yield is empty rather than a division by zero.
        QVERIFY(!cards.at(1).last_hour.yield());
        QCOMPARE(cards.at(1).programmers.at(0).failures_in_row, 1);
        // A station with no row today still has its card, and is quiet.
        QCOMPARE(cards.at(2).station, QStringLiteral("C"));
        QVERIFY(cards.at(2).quiet);
        QCOMPARE(cards.at(2).today.worked_on(), 0);
        QVERIFY(cards.at(2).programmers.isEmpty());
    }

    // The lots' section is in the JSON only when the record names lots.
    void lots_appear_only_when_the_record_names_them()
    {
        // Cards from empty facts, with no lot cards at all, make JSON with no "lots" key, not an
        // empty array.
        const QList<StationCard> cards = station_cards(LineFacts{}, QDateTime::currentDateTimeUtc(), 600000);
        QVERIFY(!stations_json(cards, {}).contains(QLatin1String("lots")));
        LotCard lot;
        lot.lot = QStringLiteral("L-17");
        lot.job_sha256 = QStringLiteral("ab12");
        // The label is stored with markup, and the JSON check below expects it unchanged,
        // unescaped.
        lot.label = QStringLiteral("<b>order</b>");
        lot.today.passed = 7;
        lot.passed_in_all = 100;
        LotCard unnamed_job = lot;
        unnamed_job.job_sha256.clear();
        // Without a `passed_in_all` value the JSON field is null, and a card with an empty job is
        // still listed, in its given place.
        unnamed_job.passed_in_all.reset();
        const QJsonObject o = stations_json(cards, QList<LotCard>{lot, unnamed_job});
        QCOMPARE(o.value(QLatin1String("lots")).toArray().size(), 2);
        const QJsonObject shown = o.value(QLatin1String("lots")).toArray().at(0).toObject();
        QCOMPARE(shown.value(QLatin1String("label")).toString(), QStringLiteral("<b>order</b>"));
        QCOMPARE(shown.value(QLatin1String("passed_in_all")).toInt(), 100);
        QCOMPARE(shown.value(QLatin1String("today")).toObject().value(QLatin1String("passed")).toInt(), 7);
        QVERIFY(
            o.value(QLatin1String("lots")).toArray().at(1).toObject().value(QLatin1String("passed_in_all")).isNull());
    }

    // Today's summary by job: a card per lot, job and label, its chip
    // commands counted across chip kinds; rows of no lot and no job have none.
    void lot_cards_add_up_todays_summary_by_job()
    {
        // This local lambda hides the namespace helper: these rows set lot, job and label and
        // leave station and serial empty.
        const auto line = [](const QString& lot, const QString& job, const QString& label, const QString& command,
                             int passed, int failed) {
            SummaryLine l;
            l.lot = lot;
            l.job_sha256 = job;
            l.label = label;
            l.command = command;
            l.chip = QStringLiteral("KIRN");
            l.passed = passed;
            l.failed = failed;
            return l;
        };
        // Sums by lot: L-1/aa gets burn 3/0 plus load 2/2 = 5 passed, 2 failed, with identify 9/9
        // left out. L-2 gives 4 + 1 = 5 worked on. The row with no lot and no job (50/50) forms no
        // card. L-3 has a lot but no job and still gets one.
        QList<SummaryLine> by_job{
            line("L-2", "bb", "second", "burn", 4, 1), line("L-1", "aa", "first", "burn", 3, 0),
            line("L-1", "aa", "first", "load", 2, 2),  line("L-1", "aa", "first", "identify", 9, 9),
            line("", "", "", "burn", 50, 50),          line("L-3", "", "", "burn", 1, 0)};
        // This is the L-1 load row, now of another chip kind; the L-1 sums above show it still
        // counts.
        by_job[2].chip = QStringLiteral("OLVA");
        // The cards come out ordered L-1, L-2, L-3 though L-2 is given first, and `lot_cards`
        // leaves `passed_in_all` unset.
        const QList<LotCard> cards = lot_cards(by_job);
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(0).lot, QStringLiteral("L-1"));
        QCOMPARE(cards.at(0).job_sha256, QStringLiteral("aa"));
        QCOMPARE(cards.at(0).label, QStringLiteral("first"));
        QCOMPARE(cards.at(0).today.passed, 5);
        QCOMPARE(cards.at(0).today.failed, 2);
        QCOMPARE(cards.at(1).lot, QStringLiteral("L-2"));
        QCOMPARE(cards.at(1).today.worked_on(), 5);
        QCOMPARE(cards.at(2).lot, QStringLiteral("L-3"));
        QCOMPARE(cards.at(2).today.passed, 1);
        QVERIFY(!cards.at(0).passed_in_all);
    }

    // However many clients ask at once, the record is asked once per period.
    void clients_asking_at_once_share_one_question()
    {
        // The first argument is the period in milliseconds during which an answer is reused.
        SharedAnswers shared(60000, 5000);
        std::atomic<int> made{0};
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        // 40 threads ask for one key at once. The maker sleeps 100 ms, so the others arrive while
        // it runs and must wait for its answer instead of starting their own. `made` staying at 1
        // while `ok` reaches 40 shows it.
        for (int i = 0; i < 40; ++i) {
            clients.emplace_back([&] {
                const Answer a = shared.get("stations", [&] {
                    ++made;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return Answer{200, "{}"};
                });
                if (a.status == 200 && a.body == "{}")
                    ++ok;
            });
        }
        for (std::thread& t : clients)
            t.join();
        QCOMPARE(made.load(), 1);
        QCOMPARE(ok.load(), 40);
    }

    void an_old_answer_is_made_again_and_meanwhile_given_as_it_was()
    {
        // With a 50 ms period, the first two calls share answer "1". After 80 ms it is too old, so
        // the third call runs the maker again. "other" is a separate key and gets its own answer.
        SharedAnswers shared(50, 5000);
        int made = 0;
        const auto make = [&] {
            ++made;
            return Answer{200, QByteArray::number(made)};
        };
        QCOMPARE(shared.get("k", make).body, QByteArray("1"));
        QCOMPARE(shared.get("k", make).body, QByteArray("1"));
        QTest::qWait(80);
        QCOMPARE(shared.get("k", make).body, QByteArray("2"));
        QCOMPARE(shared.get("other", make).body, QByteArray("3"));
        QCOMPARE(made, 3);
    }

    void a_failed_answer_is_shared_too_and_kept_keys_are_bounded()
    {
        // The third argument, 4, bounds how many keys are kept.
        SharedAnswers shared(60000, 5000, 4);
        int made = 0;
        // A 503 answer is reused like a 200: three calls, one make.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(shared
                         .get("down",
                              [&] {
                                  ++made;
                                  return Answer{503, "{}"};
                              })
                         .status,
                     503);
        QCOMPARE(made, 1);
        // Twenty new keys each run the maker once: 1 + 20 = 21.
        for (int i = 0; i < 20; ++i)
            shared.get(std::to_string(i), [&] {
                ++made;
                return Answer{200, "{}"};
            });
        QCOMPARE(made, 21);
        // The keys asked longest ago were forgotten: asked again, made again.
        shared.get("0", [&] {
            ++made;
            return Answer{200, "{}"};
        });
        QCOMPARE(made, 22);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// lives in this .cpp.
QTEST_GUILESS_MAIN(TestServeParts)
#include "test_serve_parts.moc"
