#include <QApplication>

#include "app/dark_style.h"
#include "app/window.h"

namespace {

// Start-up work that shows the operator nothing. A choice the operator's
// environment makes is left to win.
void skip_unseen_start_up_work()
{
    // Every widget here paints with the raster engine, so an OpenGL surface
    // is never used; asking for one makes the xcb platform load its GLX
    // integration, which maps Mesa's software renderer and libLLVM: about
    // 50 MB resident and most of the time the window takes to show. A GL
    // integration the operator names is still loaded.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

} // namespace

int main(int argc, char* argv[])
{
    skip_unseen_start_up_work();
    QApplication app(argc, argv);
    apply_dark_style(app);
    Window window;
    return app.exec();
}
