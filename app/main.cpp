#include "openglwidget.h"

#include <QApplication>
#include <QStyleHints>

#ifdef Q_OS_WASM
#include "webpage.h"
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
    adaptToWebPage(widget);
#endif

    // Closing the window ends the loop; the widget is destroyed before the application object.
    return app.exec();
}
