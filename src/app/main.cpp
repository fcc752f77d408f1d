#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/dark_style.h"
#include "app/window.h"

namespace {

const char usage[] = "Usage: vostrel [QT-OPTION]...\n"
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
                     "  --help     print this text and exit\n"
                     "  --version  print the program's version and exit\n"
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
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return std::fputs(usage, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0)
            return std::puts("vostrel " VOSTREL_VERSION) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    return std::nullopt;
}

// Every widget here paints with the raster engine, so an OpenGL surface is
// never used; asking for one makes the xcb platform load its GLX integration,
// which maps Mesa's software renderer and libLLVM: about 50 MB resident and
// most of the time the window takes to show. A GL integration the operator's
// environment names is still loaded.
void paint_without_opengl()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

// Whether libdbus could reach a session bus: through the address the session
// exports, the socket of the per-user bus, or dbus-launch, which finds the X
// session's bus or starts one.
bool session_bus_possible()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime_dir.isEmpty() && QFileInfo::exists(runtime_dir + QStringLiteral("/bus")))
        return true;
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty() ||
           !QStandardPaths::findExecutable(QStringLiteral("dbus-launch"), {QStringLiteral("/usr/bin")}).isEmpty();
}

// While the window is built, the menu bar and the accessibility bridge each
// ask for the session bus. With none to be had, libdbus forks to run a
// dbus-launch that is not there while the window waits; "disabled:" fails at
// once, and Qt keeps that answer for the rest of the run. Returns whether it
// was set, to be undone as soon as the window stands: the programs the window
// starts (avrdude, the browser) get the environment as it was.
bool skip_session_bus_search()
{
    if (session_bus_possible())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = answer_own_option(argc, argv))
        return *status;
    paint_without_opengl();
    const bool session_bus_skipped = skip_session_bus_search();
    QApplication app(argc, argv);
    apply_dark_style(app);
    Window window;
    // Qt reads the environment under the lock qunsetenv() takes, so the
    // threads the window has started read it whole.
    if (session_bus_skipped)
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return app.exec();
}
