#include "openglwidget.h"

#include <QApplication>
#include <QStyleHints>

#ifdef Q_OS_WASM
#include <QScreen>
#include <emscripten/val.h>

namespace {
// In a web page Qt is the window manager, and the screen is the page: it shrinks and turns with
// the browser's window. As a desktop keeps a window's title bar on a screen that shrinks, the
// window is kept inside the page, made smaller where the page is smaller than it (the cube keeps
// its proportions at any size).
void keepInsideScreen(QWidget &window)
{
    const QRect screen = window.screen()->availableGeometry();
    const QSize frameMargins = window.frameGeometry().size() - window.size();
    const QSize fits = window.size().boundedTo(screen.size() - frameMargins);
    if (fits != window.size() && !fits.isEmpty())
        window.resize(fits);
    const QRect frame = window.frameGeometry();
    const int x = qBound(screen.left(), frame.left(),
                         qMax(screen.left(), screen.right() - frame.width() + 1));
    const int y =
        qBound(screen.top(), frame.top(), qMax(screen.top(), screen.bottom() - frame.height() + 1));
    if (x != frame.left() || y != frame.top())
        window.move(x, y);
}
} // namespace
#endif

int main(int argc, char *argv[])
{
    // Qt takes the options it knows (-platform, -qwindowgeometry, ...) and ignores the rest.
    QApplication app(argc, argv);

    OpenGLWidget widget;
    widget.setWindowTitle(QStringLiteral("Qt C++, OpenGL"));
    widget.resize(268, 268);
    // Where show() means full screen (Qt for WebAssembly, whose style hint says so), the window
    // is shown as a desktop shows it: with its title bar, at its size. Elsewhere show() does that.
    if (QGuiApplication::styleHints()->showIsFullScreen())
        widget.showNormal();
    else
        widget.show();

#ifdef Q_OS_WASM
    keepInsideScreen(widget);
    QObject::connect(widget.screen(), &QScreen::availableGeometryChanged, &widget,
                     [&widget] { keepInsideScreen(widget); });

    // In a web page exec() hands the loop to the browser's and never returns, and the module's
    // runtime stays (Qt does not run with emscripten's EXIT_RUNTIME). Closing the window ends the
    // program there too: nothing of it runs any more, and the page's loader is told, through the
    // module's onExit, with the status exec() returns elsewhere.
    QObject::connect(
        &app, &QGuiApplication::lastWindowClosed, &app,
        [] {
            const emscripten::val onExit = emscripten::val::module_property("onExit");
            if (!onExit.isUndefined())
                onExit(0);
        },
        Qt::QueuedConnection);
#endif

    // Closing the window ends the loop; the widget is destroyed before the application object.
    return app.exec();
}
