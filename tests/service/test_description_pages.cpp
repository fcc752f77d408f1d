// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QFile>

#include "fast_timing.h"
#include "monitor/link_state.h"
#include "monitor_harness.h"
#include "service/description_pages.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

namespace {
// Tests description_urls and open_description_pages: which product pages belong to the kinds a
// LinkState records, in what order, and how the list follows a running monitor. The table test
// sets the two flags directly and has open_description_pages report every open as failed. The live
// test moves a sim::VirtualProgrammer from kirn to no chip to olva, showing that the list changes
// when a new kind is identified and is kept when the chip is removed. The two URLs are the
// expected values the tests compare against.
const QUrl olva_page(QStringLiteral("https://www.merkan.example/products/tulo/art/1662"));
const QUrl kirn_page(QStringLiteral("https://www.merkan.example/products/tulo/art/1606"));

} // namespace

class TestDescriptionPages : public QObject {
    Q_OBJECT
private slots:
    void pages_of_the_identified_kinds_data()
    {
        QTest::addColumn<bool>("olva");
        QTest::addColumn<bool>("kirn");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::newRow("neither") << false << false << QList<QUrl>{};
        QTest::newRow("OLVA") << true << false << QList<QUrl>{olva_page};
        QTest::newRow("KIRN") << false << true << QList<QUrl>{kirn_page};
        // With both flags set, the OLVA page comes before the KIRN page, and the pages are opened
        // in that same order.
        QTest::newRow("both, OLVA first") << true << true << QList<QUrl>{olva_page, kirn_page};
    }
    void pages_of_the_identified_kinds()
    {
        QFETCH(bool, olva);
        QFETCH(bool, kirn);
        QFETCH(QList<QUrl>, urls);
        LinkState link;
        {
            auto f = link.lock();
            f->opisanie_olva = olva;
            f->opisanie_kirn = kirn;
        }
        QCOMPARE(description_urls(link), urls);
        QList<QUrl> opened;
        // A page that fails to open does not keep the next from opening.
        open_description_pages(link, [&](const QUrl& url) {
            opened << url;
            return false;
        });
        QCOMPARE(opened, urls);
    }

    void pages_follow_the_monitor()
    {
        sim::VirtualProgrammer programmer;
        programmer.set_chip(sim::ChipKind::kirn);
        MonitorHarness monitor(fast_timing(), scan_of({&programmer}));
        // Before the monitor starts, no flag is set, so there are no pages.
        QVERIFY(description_urls(monitor.link()).isEmpty());
        QVERIFY2(monitor.start_until_label(QStringLiteral("VX-220 (KIRN)")), qPrintable(monitor.chip_label));
        QCOMPARE(description_urls(monitor.link()), QList<QUrl>{kirn_page});

        // A removed chip leaves the page of the last one identified.
        programmer.set_chip(sim::ChipKind::none);
        // The cleared label shows that the monitor has seen the chip go.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.chip_label.isEmpty(), 5000);
        QCOMPARE(description_urls(monitor.link()), QList<QUrl>{kirn_page});

        programmer.set_chip(sim::ChipKind::olva);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.chip_label, QStringLiteral("VX-140 (OLVA)"), 5000);
        QCOMPARE(description_urls(monitor.link()), QList<QUrl>{olva_page});
    }
};

QTEST_GUILESS_MAIN(TestDescriptionPages)
#include "test_description_pages.moc"
