// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QList>
#include <QUrl>

class LinkState;

// The maker's site. A reserved .example name until the real address is confirmed,
// so that no page of a stranger's site is ever opened by mistake.
constexpr char description_host[] = "www.merkan.example";

// The description pages of the chips identified so far: OLVA first, then KIRN.
// A chip's page stays offered after it is removed, until the other kind is identified.
QList<QUrl> description_urls(LinkState& link);

// Opens each page; a page that fails to open does not keep the next from opening.
void open_description_pages(LinkState& link, const std::function<bool(const QUrl&)>& open_url);
