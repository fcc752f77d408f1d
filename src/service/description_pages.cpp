// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/description_pages.h"

#include "monitor/link_state.h"

namespace {
QUrl page(const QString& article)
{
    return QUrl(QStringLiteral("https://") + QLatin1String(description_host) + QStringLiteral("/products/tulo/art/") +
                article);
}
} // namespace

QList<QUrl> description_urls(LinkState& link)
{
    bool olva = false;
    bool kirn = false;
    {
        // Both flags are read under one lock, released at the end of the block before any URL is
        // built.
        auto f = link.lock();
        olva = f->opisanie_olva;
        kirn = f->opisanie_kirn;
    }
    QList<QUrl> urls;
    // OLVA's page comes before KIRN's; with neither flag set the list is empty and nothing is
    // opened.
    if (olva)
        urls << page(QStringLiteral("1662"));
    if (kirn)
        urls << page(QStringLiteral("1606"));
    return urls;
}

void open_description_pages(LinkState& link, const std::function<bool(const QUrl&)>& open_url)
{
    // The result of open_url is ignored, so a page that fails to open does not stop the rest.
    for (const QUrl& url : description_urls(link))
        open_url(url);
}
