#pragma once

// The Windows program (litcube.exe from the zip, or as the installer put it) run under Wine in a
// prefix, on a private X server with a window manager, and looked at as on Linux: one window
// "Qt C++, OpenGL", 268 x 268 (or the size asked for), every pixel of its frame against the model,
// again after a resize, and exit status 0 on the window manager's close request.

#include "wineprefix.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

struct WindowsRun
{
    QString failure;     // what went wrong, with everything the program printed; empty if none
    QString output;      // what the program printed: Qt's log of its OpenGL choice among it
    QList<QImage> icons; // the icons its window gave the window manager
};

// `qtOpenGl` is QT_OPENGL for the program (empty: Qt's own choice). Qt logs its OpenGL choice.
// With a `size` other than the program's own, the window is opened at that size (Qt's
// -qwindowgeometry), at the corner of a screen large enough for all of it.
WindowsRun runWindowsProgram(const WinePrefix &wine, const QString &exe,
                             const QString &qtOpenGl = QString(), QSize size = QSize(268, 268));

// Whether every icon the window gave is the program's cube, as rsvg-convert draws
// packaging/litcube.svg at that size, and not Wine's or Windows' default; returns what differs, or
// an empty string.
QString iconsDifferFromTheCube(const QList<QImage> &icons);
