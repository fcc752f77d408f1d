// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/page_files.h"

#include <QFile>

namespace {

std::string resource(const char* name)
{
    QFile file(QStringLiteral(":/serve/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

// Outside any namespace, as Qt's macro needs: a library's resources are
// registered by the program that links it.
static void register_page_resources()
{
    Q_INIT_RESOURCE(serve);
}

std::vector<PageFile> page_files()
{
    register_page_resources();
    return {{"/", "text/html; charset=utf-8", resource("index.html")},
            {"/page.js", "text/javascript; charset=utf-8", resource("page.js")},
            {"/page.css", "text/css; charset=utf-8", resource("page.css")}};
}
