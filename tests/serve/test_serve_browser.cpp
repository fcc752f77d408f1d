// SPDX-License-Identifier: GPL-3.0-or-later
// The line's page in a real browser: Debian's chromium, headless, driven
// through chromedriver, against `vostrel-cli serve` over a throw-away
// PostgreSQL server whose rows the test writes through the record library.
// The page's figures are the database's; a row written afterwards shows
// within 2 s without a reload; a station named like markup is shown as text
// and runs nothing; the page says when the database or the server is gone,
// and asks for a token once.
#include <map>

#include <QThread>
#include <QUrl>

#include "../record/postgres_cluster.h"
#include "serve_process.h"
#include "serve_test_support.h"
#include "server_away.h"
#include "web_driver.h"

namespace {

// Markup used as a station, a reason and a label. The page must show each of them as text: no img
// element, only its own script, no alert, and an unchanged title.
const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>");
const QString hostile_reason = QStringLiteral("<script>document.title='ran'</script>");
const QString hostile_label = QStringLiteral("<b onmouseover=alert(2)>order</b>");

// Each card's figures as the page shows them, by station.
const QString read_cards = QStringLiteral(R"(
const cards = {};
for (const card of document.querySelectorAll('article.card')) {
  const field = (name) => { const e = card.querySelector('[data-field="' + name + '"]'); return e ? e.textContent : null; };
  cards[card.dataset.station] = { station: field('station'), passed: field('passed'), failed: field('failed'),
    interrupted: field('interrupted'), yield: field('yield_today'), quiet: field('quiet') !== null };
}
return cards;)");

// The yield as the page is expected to show it: an en dash when nothing was worked on, otherwise
// one decimal and " %". E.g. 7 passed of 9 worked on gives 77.8 %.
QString yield_text(int passed, int worked_on)
{
    return worked_on == 0 ? QStringLiteral("–")
                          : QString::number(100.0 * passed / worked_on, 'f', 1) + QStringLiteral(" %");
}

} // namespace

// QtTest runs the slots in declaration order, and the cases depend on it: they share one cluster,
// one serve process and one browser; later cases read the rows and the live page left by earlier
// ones, and the last case stops the serve they all use.
class TestServeBrowser : public QObject {
    Q_OBJECT

    PostgresCluster cluster_;
    QString url_;
    std::unique_ptr<Record> record_;
    ServeProcess serve_;
    WebDriver browser_;
    QTemporaryDir dir_;
    // Counter for late-N station names, so each row appended later belongs to a station that had
    // no card before.
    int late_ = 0;

    // The state the page sets on body's data-state ('live', 'token', 'record-lost' or
    // 'server-lost' here); it serves as the failure message.
    QString state() { return browser_.run(QStringLiteral("return document.body.dataset.state;")).toString(); }

    bool live_within(int ms)
    {
        // wait_for returns a negative value when the bound passes, so >= 0 means the page went
        // live within ms.
        return browser_.wait_for(QStringLiteral("return document.body.dataset.state === 'live';"), ms) >= 0;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(cluster_.create(error), qPrintable(error));
        QString out;
        QVERIFY2(cluster_.create_database(QStringLiteral("line"), &out), qPrintable(out));
        url_ = cluster_.url(QStringLiteral("line"));
        RecordSettings settings;
        // The spool folder goes inside dir_, so it goes away with the test.
        settings.spool_folder = dir_.filePath(QStringLiteral("spool"));
        record_ = open_test_record(url_, settings);
        QVERIFY(record_);
        // One shared timestamp for today's rows, so every one of them falls on the same day as the
        // summary filter below.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 7; ++i)
            record_->append(row_of("line1-A", "001", RecordResult::passed, now));
        record_->append(row_of("line1-A", "001", RecordResult::failed, now));
        record_->append(row_of("line1-A", "002", RecordResult::interrupted, now));
        record_->append(refused_row("line1-A", "002", now));
        for (int i = 0; i < 3; ++i)
            record_->append(row_of("line1-B", "005", RecordResult::passed, now.addSecs(-20 * 60)));
        record_->append(row_of(hostile, "006", RecordResult::passed, now));
        RecordRow odd = row_of("line1-C", "007", RecordResult::failed, now);
        odd.reason = hostile_reason;
        record_->append(odd);
        for (int i = 0; i < 2; ++i) {
            RecordRow of_lot = row_of("line1-C", "007", RecordResult::passed, now);
            of_lot.lot = QStringLiteral("L-17");
            // The same job hash and lot are passed to quota_count in the first case.
            of_lot.job_sha256 = QString(64, QLatin1Char('c'));
            of_lot.label = hostile_label;
            record_->append(of_lot);
        }
        // Port 0 here too; ServeProcess reads the URL that was chosen from serve's first output
        // line.
        QVERIFY2(serve_.start({"--record", url_, "--listen", "127.0.0.1:0"}), qPrintable(serve_.err()));
        QVERIFY2(browser_.start(error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        browser_.quit();
        // serve_ is left to its destructor, which kills serve if an earlier failure left it
        // running.
        if (record_)
            record_->close(10000);
    }

    void the_page_shows_the_figures_of_the_database()
    {
        QVERIFY(browser_.go(serve_.url()));
        QVERIFY2(live_within(10000), qPrintable(state()));
        const QJsonObject cards = browser_.run(read_cards).toObject();
        RowFilter today;
        today.since_utc = start_of_today_utc();
        std::map<QString, std::array<int, 3>> expected;
        // The expected figures come from the record's own summary for today, summed per station
        // over the commands for which command_programs_chip holds, so the page is checked against
        // the database rather than against figures fixed here.
        for (const SummaryLine& line : record_->summary(today)) {
            if (!command_programs_chip(line.command))
                continue;
            std::array<int, 3>& e = expected[line.station];
            e[0] += line.passed;
            e[1] += line.failed;
            e[2] += line.interrupted;
        }
        // The card count is compared with station_activity and not with expected, since expected
        // holds only the stations with chip-programming lines in today's summary.
        QCOMPARE(cards.size(), int(record_->station_activity().size()));
        for (const auto& [station, counts] : expected) {
            QVERIFY2(cards.contains(station), qPrintable(station));
            const QJsonObject card = cards.value(station).toObject();
            QCOMPARE(card.value(QLatin1String("station")).toString(), station);
            QCOMPARE(card.value(QLatin1String("passed")).toString(), QString::number(counts[0]));
            QCOMPARE(card.value(QLatin1String("failed")).toString(), QString::number(counts[1]));
            QCOMPARE(card.value(QLatin1String("interrupted")).toString(), QString::number(counts[2]));
            QCOMPARE(card.value(QLatin1String("yield")).toString(),
                     yield_text(counts[0], counts[0] + counts[1] + counts[2]));
        }
        QVERIFY(cards.value(QLatin1String("line1-B")).toObject().value(QLatin1String("quiet")).toBool());
        QVERIFY(!cards.value(QLatin1String("line1-A")).toObject().value(QLatin1String("quiet")).toBool());
        // The lot, and the passes its job's quota counts.
        QVERIFY(!browser_.run(QStringLiteral("return document.getElementById('lots').hidden;")).toBool());
        // The lot's passed_in_all cell must equal the passes that quota_count finds for its job
        // and lot.
        QCOMPARE(
            browser_
                .run(QStringLiteral("return document.querySelector('#lot-rows tr[data-lot=\"L-17\"] "
                                    "[data-field=\"passed_in_all\"]').textContent;"))
                .toString(),
            QString::number(record_->quota_count(QString(64, QLatin1Char('c')), QStringLiteral("L-17"), {}).passed));
        // The last rows, newest first.
        const QList<NumberedRow> newest = record_->newest_rows(50);
        // The page lists as many rows as newest_rows(50) returns. Its first row must carry the id
        // of newest.last(), so newest_rows puts the newest row last, while the page puts it first.
        QCOMPARE(browser_.run(QStringLiteral("return document.querySelectorAll('#row-lines tr').length;")).toInt(),
                 newest.size());
        QCOMPARE(browser_.run(QStringLiteral("return document.querySelector('#row-lines tr').dataset.id;")).toString(),
                 QString::number(newest.last().id));
        // The record is named with its password masked, here and anywhere on the page.
        QCOMPARE(browser_.run(QStringLiteral("return document.getElementById('record').textContent;")).toString(),
                 masked_target(url_));
        // The whole markup and serve's output are searched as well, not just the record field.
        const QString text = browser_.run(QStringLiteral("return document.documentElement.outerHTML;")).toString();
        QVERIFY(!text.contains(PostgresCluster::password()));
        QVERIFY(!serve_.out().contains(PostgresCluster::password()) &&
                !serve_.err().contains(PostgresCluster::password()));
    }

    void a_row_written_afterwards_shows_within_2_s()
    {
        QVERIFY2(live_within(10000), qPrintable(state()));
        for (int i = 0; i < 3; ++i) {
            const QString station = QStringLiteral("late-%1").arg(++late_);
            record_->append(row_of(station, "009", RecordResult::passed));
            // arguments[0] is the station passed in the JSON array. It passes only after the page
            // has fetched again without a reload: the new card exists and the second cell of the
            // newest row names the new station.
            const qint64 took = browser_.wait_for(
                QStringLiteral(
                    "const s = arguments[0];"
                    "const card = [...document.querySelectorAll('article.card')].find(c => c.dataset.station === s);"
                    "const first = document.querySelector('#row-lines tr td:nth-child(2)');"
                    "return card !== undefined && first !== null && first.textContent === s;"),
                2000, QJsonArray{station});
            QVERIFY2(took >= 0, qPrintable(QStringLiteral("%1 not shown within 2 s").arg(station)));
            QThread::msleep(300);
        }
    }

    void a_station_named_like_markup_is_text_and_runs_nothing()
    {
        QVERIFY2(live_within(10000), qPrintable(state()));
        const QJsonObject cards = browser_.run(read_cards).toObject();
        QVERIFY(cards.contains(hostile));
        QCOMPARE(cards.value(hostile).toObject().value(QLatin1String("station")).toString(), hostile);
        QCOMPARE(browser_.run(QStringLiteral("return document.querySelectorAll('img').length;")).toInt(), 0);
        // The single script is the page's own; a second one would mean the reason's markup had
        // become an element.
        QCOMPARE(browser_.run(QStringLiteral("return document.querySelectorAll('script').length;")).toInt(), 1);
        QVERIFY(!browser_.alert());
        QCOMPARE(browser_.run(QStringLiteral("return document.title;")).toString(), QStringLiteral("Vostrel line"));
        const QJsonArray cells = browser_
                                     .run(QStringLiteral("return [...document.querySelectorAll('#row-lines td')]"
                                                         ".map(td => td.textContent);"))
                                     .toArray();
        QVERIFY(cells.contains(hostile));
        QVERIFY(cells.contains(hostile_reason));
        const QJsonArray lot_cells = browser_
                                         .run(QStringLiteral("return [...document.querySelectorAll('#lot-rows td')]"
                                                             ".map(td => td.textContent);"))
                                         .toArray();
        QVERIFY(lot_cells.contains(hostile_label));
        // No b element inside #lots means the label's markup stayed text.
        QCOMPARE(browser_.run(QStringLiteral("return document.querySelectorAll('#lots b').length;")).toInt(), 0);
    }

    void the_page_asks_for_its_token_once()
    {
        // A second serve guarded by a token file that only its owner can read. The file ends in a
        // newline, while the token typed below does not, so the accepted token is the line without
        // it.
        QFile token(dir_.filePath(QStringLiteral("token")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("k3Y-0123456789abcdef\n");
        token.close();
        QVERIFY(token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ServeProcess guarded;
        QVERIFY2(guarded.start({"--record", url_, "--listen", "127.0.0.1:0", "--token-file", token.fileName()}),
                 qPrintable(guarded.err()));
        QVERIFY(browser_.go(guarded.url()));
        const QString asking = QStringLiteral("return document.body.dataset.state === 'token' && "
                                              "!document.getElementById('token-form').hidden;");
        QVERIFY2(browser_.wait_for(asking, 10000) >= 0, qPrintable(state()));
        // No cards before a token is given: the page asks first and shows no figures.
        QCOMPARE(browser_.run(QStringLiteral("return document.querySelectorAll('article.card').length;")).toInt(), 0);
        QVERIFY(browser_.type(QStringLiteral("#token"), QStringLiteral("not-the-token-at-all")));
        QVERIFY(browser_.click(QStringLiteral("#token-form button")));
        QVERIFY2(browser_.wait_for(QStringLiteral("return document.getElementById('token-note').textContent === "
                                                  "'That token was refused.';"),
                                   10000) >= 0,
                 qPrintable(state()));
        QVERIFY(browser_.type(QStringLiteral("#token"), QStringLiteral("k3Y-0123456789abcdef")));
        QVERIFY(browser_.click(QStringLiteral("#token-form button")));
        QVERIFY2(live_within(10000), qPrintable(state()));
        // Kept for the browser's session: a reload asks no more.
        QVERIFY(browser_.go(guarded.url()));
        QVERIFY2(live_within(10000), qPrintable(state()));
        QVERIFY(browser_.run(QStringLiteral("return document.getElementById('token-form').hidden;")).toBool());
        // stop sends SIGTERM, and 0 means serve exited normally with code 0. The browser then goes
        // back to the main serve that the later cases use.
        QCOMPARE(guarded.stop(), 0);
        QVERIFY(browser_.go(serve_.url()));
        QVERIFY2(live_within(10000), qPrintable(state()));
    }

    void the_page_says_when_the_database_is_gone_and_when_it_is_back()
    {
        QVERIFY2(live_within(10000), qPrintable(state()));
        // ServerAway stops the cluster for this scope and starts it again at the end even if a
        // check fails, so the cases after this one find the database back.
        ServerAway away(cluster_);
        QVERIFY(away.stopped());
        QVERIFY2(browser_.wait_for(QStringLiteral("return document.body.dataset.state === 'record-lost';"), 10000) >= 0,
                 qPrintable(state()));
        QVERIFY(browser_.run(QStringLiteral("return document.getElementById('state').textContent;"))
                    .toString()
                    .startsWith(QLatin1String("The record does not answer")));
        // back() restarts the cluster at once, so the page can be seen going live again; the
        // destructor then has nothing left to do.
        QVERIFY(away.back());
        QVERIFY2(live_within(20000), qPrintable(state()));
    }

    void the_page_says_when_the_server_is_stopped()
    {
        QVERIFY2(live_within(10000), qPrintable(state()));
        // Runs last because it stops the serve that every earlier case reads; the page must notice
        // within 5000.
        QCOMPARE(serve_.stop(), 0);
        QVERIFY2(browser_.wait_for(QStringLiteral("return document.body.dataset.state === 'server-lost';"), 5000) >= 0,
                 qPrintable(state()));
        QVERIFY(browser_.run(QStringLiteral("return document.getElementById('state').textContent;"))
                    .toString()
                    .startsWith(QLatin1String("Lost the server at ")));
    }
};

// Runs the slots with no GUI application, since the browser is a separate process driven over
// chromedriver.
QTEST_GUILESS_MAIN(TestServeBrowser)
#include "test_serve_browser.moc"
