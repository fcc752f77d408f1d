// SPDX-License-Identifier: GPL-3.0-or-later
//
// The yardstick for the window's start-up: a bare QMainWindow with the
// window's widgets, style sheet and icon, started the way the program starts
// Qt, and nothing else: no monitor, no serial port, no commands behind the
// menus. bench/run.sh starts it beside `vostrel` in the same environment; the
// UI trace (VOSTREL_UI_TRACE) says when its first frame is out, as it does
// for the window. Its widgets follow Window::initUI: when the window gains or
// loses a widget, so does this.
#include <memory>

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/dark_style.h"
#include "app/qt_start.h"
#include "app/ui_trace.h"

namespace {

class ReferenceWindow : public QMainWindow {
public:
    ReferenceWindow() : trace_(UiTrace::from_environment())
    {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        resize(screen.width() / 2, screen.height() / 2);
        setMaximumSize(screen.width() / 2, screen.height() / 2);
        setMinimumSize(3 * screen.width() / 8, 3 * screen.height() / 8);
        setWindowTitle(QStringLiteral("Vostrel reference"));
        // Read from the working folder, as the window reads it.
        setWindowIcon(QIcon(QStringLiteral("Merkan.ico")));
        build_menus();
        statusBar()->addWidget(new QLabel(statusBar()));
        add_panels();
        show();
    }

private:
    // Three menus of three actions, a separator first, shortcuts on the
    // first three: the window's shape, in words of the same script.
    void build_menus()
    {
        const QString keys[] = {QStringLiteral("F2"), QStringLiteral("F4"), QStringLiteral("Ctrl+F4")};
        for (int m = 1; m <= 3; ++m) {
            QMenu* menu = menuBar()->addMenu(QStringLiteral("&Меню %1").arg(m));
            menu->addSeparator();
            for (int a = 1; a <= 3; ++a) {
                auto* action = new QAction(QStringLiteral("Действие %1.%2").arg(m).arg(a), this);
                if (m == 1)
                    action->setShortcut(QKeySequence(keys[a - 1]));
                menu->addAction(action);
            }
        }
    }

    void add_panels()
    {
        auto* central = new QWidget(this);
        auto* column = new QVBoxLayout(central);
        column->setSpacing(10);
        auto* progress = new QProgressBar(central);
        progress->reset();
        column->addWidget(progress);

        auto* panel = new QWidget(central);
        auto* grid = new QGridLayout(panel);
        // The window asks for a font the machine may lack: the fallback search is part of its start.
        const QFont pane_font(QStringLiteral("Iskoola Pota"), 11);
        auto* left = new QTextBrowser(panel);
        left->setFont(pane_font);
        auto* right = new QTextBrowser(panel);
        right->setFont(pane_font);
        grid->addWidget(left, 1, 0);
        grid->addWidget(right, 1, 1);
        column->addWidget(panel);
        setCentralWidget(central);
    }

    std::unique_ptr<UiTrace> trace_;
};

} // namespace

int main(int argc, char* argv[])
{
    paint_without_opengl();
    const bool session_bus_skipped = skip_session_bus_search();
    QApplication app(argc, argv);
    apply_dark_style(app);
    ReferenceWindow window;
    session_bus_search_back(session_bus_skipped);
    return app.exec();
}
