// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/dark_style.h"
#include "app/qt_start.h"
#include "station/station_options.h"
#include "station/station_translation.h"
#include "station/station_window.h"

namespace {

// --help and --version, answered before Qt starts, so with no display.
std::optional<int> answer_own_option(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return std::fputs(station_usage(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0)
            return std::puts("vostrel-station " VOSTREL_VERSION) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = answer_own_option(argc, argv))
        return *status;
    paint_without_opengl();
    const bool session_bus_skipped = skip_session_bus_search();
    QApplication app(argc, argv);
    // Qt has taken its own options by now.
    QString error;
    const std::optional<StationOptions> options = parse_station_options(QApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "vostrel-station: %s\nTry 'vostrel-station --help'.\n", qUtf8Printable(error));
        return 2;
    }
    apply_dark_style(app);
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_texts);
    QTranslator station_texts;
    if (load_station_translation(station_texts, QLocale()))
        QApplication::installTranslator(&station_texts);

    StationWindow window(*options, Timing());
    window.showMaximized();
    session_bus_search_back(session_bus_skipped);
    const int loop_status = QApplication::exec();
    const int status = loop_status != 0 ? loop_status : window.exit_status();
    if (window.must_end_at_once()) {
        // A record still in use by a thread that cannot be called back is
        // never destroyed: the process ends here, without it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
