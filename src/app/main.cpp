#include <QApplication>

#include "app/dark_style.h"
#include "app/qt_start.h"
#include "app/window.h"

int main(int argc, char* argv[])
{
    paint_without_opengl();
    const bool session_bus_skipped = skip_session_bus_search();
    QApplication app(argc, argv);
    apply_dark_style(app);
    Window window;
    session_bus_search_back(session_bus_skipped);
    return app.exec();
}
