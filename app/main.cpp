#include "openglwidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Qt takes the options it knows (-platform, -qwindowgeometry, ...) and ignores the rest.
    QApplication app(argc, argv);

    OpenGLWidget widget;
    widget.setWindowTitle(QStringLiteral("Qt C++, OpenGL"));
    widget.resize(268, 268);
    widget.show();

    // Closing the window ends the loop; the widget is destroyed before the application object.
    return app.exec();
}
