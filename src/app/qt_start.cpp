// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_start.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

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

} // namespace

void paint_without_opengl()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

bool skip_session_bus_search()
{
    if (session_bus_possible())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return true;
}

void session_bus_search_back(bool skipped)
{
    // Qt reads the environment under the lock qunsetenv() takes, so the
    // threads the window has started read it whole.
    if (skipped)
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}
