// The baseline program: the same start-up as the real one, with a widget that only clears.

#include "clearwidget.h"

#include <QApplication>
#include <QStyleHints>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ClearWidget widget;
    widget.setWindowTitle(QStringLiteral("Qt C++, OpenGL"));
    widget.resize(268, 268);
    // As the program does: a window, not the whole screen, where show() would mean full screen.
    if (QGuiApplication::styleHints()->showIsFullScreen())
        widget.showNormal();
    else
        widget.show();
    return app.exec();
}
