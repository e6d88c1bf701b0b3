#include "openglwidget.h"

#include <QApplication>
#include <QStyleHints>

#ifdef Q_OS_WASM
#include <emscripten/val.h>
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
