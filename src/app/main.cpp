// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/dark_style.h"
#include "app/qt_start.h"
#include "app/window.h"
#include "app/window_options.h"
#include "app/window_record.h"
#include "link/diagnostics.h"
#include "production/run_identity.h"

namespace {

// Printed as is by --help; it describes the options, files and variables the program reads, so it
// must be kept in step with them.
const char usage[] = "Usage: vostrel [--record TARGET [--station NAME] [--operator NAME]] [QT-OPTION]...\n"
                     "   or: vostrel --help|--version\n"
                     "Configures OLVA and KIRN chips through a serial programmer. The window finds the\n"
                     "programmer's serial port, checks once that the programmer's version fits, and\n"
                     "then identifies the chip on its board again and again. From its menus the\n"
                     "operator loads a key file, loads an OLVA chip's RAM, burns the chip, sets the\n"
                     "PRIN pin, shows the programmer's version report, rewrites the programmer's\n"
                     "firmware with avrdude and opens the chip's description page. Diagnostic lines\n"
                     "go to standard output.\n"
                     "\n"
                     "Options:\n"
                     "  --record TARGET  keep a row for each burn and RAM load in the production\n"
                     "                   record TARGET, as vostrel-cli --record does: a .csv file, an\n"
                     "                   .sqlite or .db file, or a postgresql:// URL. A burn's row is\n"
                     "                   begun before its first byte and finished when the programmer\n"
                     "                   reports its end; a burn whose row cannot be begun is not\n"
                     "                   started. What the record could not take is said in the log\n"
                     "                   pane. Without it nothing is recorded\n"
                     "  --station NAME   the station the rows name (default: the host name)\n"
                     "  --operator NAME  the operator the rows name (default: the login name)\n"
                     "  --help           print this text and exit\n"
                     "  --version        print the program's version and exit\n"
                     "Any other argument goes to Qt, e.g. -platform offscreen or -style fusion.\n"
                     "\n"
                     "Files:\n"
                     "  Merkan.ico    the window's icon, read from the working folder\n"
                     "  avrdude.conf  avrdude's configuration for the firmware update, in the\n"
                     "                working folder\n"
                     "  firmware.hex  the programmer's firmware image for the firmware update, in the\n"
                     "                working folder\n"
                     "Started from the menu entry, the window works in $XDG_DATA_HOME/vostrel\n"
                     "(~/.local/share/vostrel), which holds links to the shipped Merkan.ico and\n"
                     "avrdude.conf: put the programmer's image there as firmware.hex.\n"
                     "\n"
                     "Environment:\n"
                     "  VOSTREL_UI_TRACE  a file to append the status message, chip label, progress\n"
                     "                    and log lines to, with monotonic time stamps (unset: none)\n"
                     "  QT_XCB_GL_INTEGRATION\n"
                     "                    the OpenGL integration to load; unset, the window paints\n"
                     "                    without OpenGL\n"
                     "  DBUS_SESSION_BUS_ADDRESS\n"
                     "                    the session bus; when neither it, nor a bus socket in\n"
                     "                    $XDG_RUNTIME_DIR, nor dbus-launch is there, the window does\n"
                     "                    not look for a bus while it starts\n"
                     "  XDG_RUNTIME_DIR   where the per-user session bus's socket (bus) is looked for\n"
                     "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM, QT_SCALE_FACTOR, LANG\n"
                     "                    Qt's usual variables: display, platform, scaling, locale\n";

// The window's two options of its own, taken before Qt sees the arguments, so
// that they answer without a display. Returns the exit status when one was
// given.
std::optional<int> answer_own_option(int argc, char* argv[])
{
    // Every argument is searched for --help before any for --version, so with both given the help
    // text wins; the status is 1 when writing or flushing standard output fails, else 0.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return std::fputs(usage, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    // VOSTREL_VERSION is joined to "vostrel " at compile time by string literal concatenation, so
    // it must expand to a string literal.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0)
            return std::puts("vostrel " VOSTREL_VERSION) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    // No own option given: main goes on to the locale, the record options and Qt.
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[])
{
    // Runs before anything else, so these two answers never depend on the locale, the record
    // options or Qt.
    if (const std::optional<int> status = answer_own_option(argc, argv))
        return *status;
    // Names are read as the locale writes them, as Qt would read them.
    std::setlocale(LC_ALL, "");
    const ParsedRecordOptions parsed = take_record_options(argc, argv);
    // A bad record option ends the program with status 2 before any window exists, the message
    // naming the error and pointing to --help.
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "vostrel: %s\nTry 'vostrel --help'.\n", parsed.error.toLocal8Bit().constData());
        return 2;
    }
    // Both run before the QApplication exists, so what they settle is already in place as Qt
    // starts.
    paint_without_opengl();
    // The flag says whether the bus search was skipped; it is handed back to
    // session_bus_search_back once the window has been built.
    const bool session_bus_skipped = skip_session_bus_search();
    // argc is taken by reference; Qt removes the arguments it recognises, such as -platform
    // offscreen.
    QApplication app(argc, argv);
    apply_dark_style(app);
    // One Timing serves the record and the window; its record_busy_bound also limits how long
    // closing the record may take at the end.
    const Timing timing;
    std::unique_ptr<WindowRecord> record;
    // Without a --record target the pointer stays null and the window is given nullptr.
    if (!parsed.options.record.isEmpty())
        record = std::make_unique<WindowRecord>(
            parsed.options.record, run_identity(parsed.options.station, parsed.options.operator_name), timing);
    int status = 0;
    {
        // Kept in its own block so the window is destroyed as soon as app.exec() returns, before
        // the record it points to is closed.
        Window window(timing, nullptr, record.get());
        // Called only after the window is built, with the flag from skip_session_bus_search.
        session_bus_search_back(session_bus_skipped);
        status = app.exec();
    }
    // On success main returns normally and unique_ptr destroys the record after it is closed.
    if (record && !record->close(timing.record_busy_bound)) {
        // Still opening, or a server that stopped answering holds a request:
        // the record is in use by a thread nothing can call back, so the
        // process ends without destroying it.
        StreamDiagnostics(stdout).diagnostic(
            QStringLiteral("Журнал учёта не закрыт вовремя; программа завершается без него"));
        // std::_Exit ends the process at once with the event loop's status, running no destructors
        // and no atexit handlers, so the busy record and its thread are left untouched.
        std::_Exit(status);
    }
    // The value app.exec() returned: what was passed to QCoreApplication::exit, or 0 on a plain
    // quit.
    return status;
}
