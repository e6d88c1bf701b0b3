// The baseline program: the same start-up as the real one, with a widget that only clears.

#include "clearwidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ClearWidget widget;
    widget.setWindowTitle(QStringLiteral("Qt C++, OpenGL"));
    widget.resize(268, 268);
    widget.show();
    return app.exec();
}
