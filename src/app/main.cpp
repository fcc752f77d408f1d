#include <QApplication>

#include "app/dark_style.h"
#include "app/window.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    apply_dark_style(app);
    Window window;
    return app.exec();
}
