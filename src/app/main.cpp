#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/dark_style.h"
#include "app/window.h"

namespace {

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
