/*
 * Takes the program through one run under Wine: open, check a frame, resize, check again, close.
 * The first step that fails puts its reason in WindowsRun::failure. The order matters: the window
 * manager must have the screen before the program starts, and the icons are read once a correct
 * frame shows that the window is up. iconsDifferFromTheCube() judges those icons separately,
 * against the SVG drawn afresh at each icon's size.
 */
#include "windowsprogram.h"

#include "apptest.h"
#include "command.h"
#include "cubeapp.h"
#include "xserver.h"
#include "xwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

WindowsRun runWindowsProgram(const WinePrefix &wine, const QString &exe, const QString &qtOpenGl,
                             QSize size)
{
    WindowsRun run;
    // 268 x 268 stands for the program's own size: no geometry is passed then, so the size check
    // below tests the program's default. Any other size is passed as an argument and gets the
    // larger screen.
    const bool ownSize = size == QSize(268, 268);
    XServer server(ownSize ? QSize(1280, 1024) : QSize(2560, 1600));
    if (!server.running()) {
        run.failure = server.errorText();
        return run;
    }
    // A desktop, as on Windows: Wine 10 follows a size change on the X server only when a window
    // manager made it.
    if (!server.startWindowManager()) {
        run.failure = QStringLiteral("openbox did not take over the screen");
        return run;
    }
    XConnection x(server.display());
    QProcessEnvironment env = wine.environment();
    env.insert(QStringLiteral("DISPLAY"), server.display());
    // Wine hands a Windows program WINEQT_X as QT_X (and no QT_ variable of the host's). Qt's log
    // of its OpenGL choice goes to stderr.
    env.insert(QStringLiteral("WINEQT_LOGGING_RULES"), QStringLiteral("qt.qpa.gl=true"));
    env.insert(QStringLiteral("WINEQT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    if (!qtOpenGl.isEmpty())
        env.insert(QStringLiteral("WINEQT_OPENGL"), qtOpenGl);

    QStringList arguments{exe};
    if (!ownSize)
        arguments << QStringLiteral("-qwindowgeometry")
                  << QStringLiteral("%1x%2+0+0").arg(size.width()).arg(size.height());
    CubeApp app(env, arguments, QStringLiteral("wine"));
    const unsigned long window = app.waitForWindow(x);
    if (!window) {
        run.failure = describeFailure(app, QStringLiteral("no window"));
        return run;
    }
    const QSize opened = x.clientSize(window);
    if (opened != size) {
        run.failure = describeFailure(app, QStringLiteral("the window is %1 x %2, not %3 x %4")
                                               .arg(opened.width())
                                               .arg(opened.height())
                                               .arg(size.width())
                                               .arg(size.height()));
        return run;
    }
    if (!app.waitForCorrectFrame(x, window)) {
        run.failure = describeFailure(app, app.lastFrameReport());
        return run;
    }
    run.icons = x.icons(window);

    const QSize resized(480, 300);
    x.resize(window, resized);
    QElapsedTimer clock;
    clock.start();
    // The window manager carries out the resize some time after the request, so the size is polled
    // for up to 30 seconds. Waiting on the process is the pause between looks.
    while (x.clientSize(window) != resized && clock.elapsed() < 30000)
        app.process().waitForFinished(10);
    // The size is read again because the loop also ends on its timeout. The frame is checked only
    // at the new size.
    if (x.clientSize(window) != resized || !app.waitForCorrectFrame(x, window)) {
        run.failure = describeFailure(app, QStringLiteral("after a resize to 480 x 300: ") +
                                               app.lastFrameReport());
        return run;
    }
    // The exit is judged only once the program has ended, so a program that hangs is reported as
    // such and not as an unclean exit.
    if (!app.closeAndWait(x, window))
        run.failure = describeFailure(app, QStringLiteral("did not end on the close request"));
    else if (!app.exitedCleanly())
        run.failure = describeFailure(app, QStringLiteral("unclean exit"));
    // Reached after a failed close too, so `output` is filled in then; the earlier returns leave
    // it empty.
    run.output = app.output();
    return run;
}

QString iconsDifferFromTheCube(const QList<QImage> &icons)
{
    if (icons.isEmpty())
        return QStringLiteral("the window gives no icon");
    QTemporaryDir folder;
    for (const QImage &icon : icons) {
        // Named by width alone: a second icon of the same width overwrites the file, which has
        // already been read by then.
        const QString png = folder.filePath(QStringLiteral("%1.png").arg(icon.width()));
        const CommandResult drawn =
            runCommand(QStringLiteral("rsvg-convert"),
                       {QStringLiteral("-w"), QString::number(icon.width()), QStringLiteral("-h"),
                        QString::number(icon.height()),
                        QStringLiteral(PROJECT_SOURCE_DIR "/packaging/litcube.svg"),
                        QStringLiteral("-o"), png});
        const QImage cube = QImage(png).convertToFormat(QImage::Format_ARGB32);
        // A missing or unreadable PNG loads as a null image, whose size differs from the icon's,
        // so it is caught here even if the tool reported success.
        if (drawn.status != 0 || cube.size() != icon.size())
            return QStringLiteral("rsvg-convert drew no %1-pixel cube: ").arg(icon.width()) +
                   drawn.output;
        // Colour counts only where the pixel is not transparent; the ICO's own rounding leaves a
        // step or two per channel.
        int worst = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb a = icon.pixel(x, y), b = cube.pixel(x, y);
                // Alpha counts everywhere, colour only where both pixels show something. An alpha
                // of 0 against 5 gives 5, whatever colour the transparent pixel holds.
                int difference = qAbs(qAlpha(a) - qAlpha(b));
                if (qAlpha(a) > 0 && qAlpha(b) > 0)
                    difference =
                        qMax(difference,
                             qMax(qAbs(qRed(a) - qRed(b)),
                                  qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)))));
                worst = qMax(worst, difference);
            }
        }
        // `worst` is the largest difference in any single channel, so one pixel is enough to fail:
        // red 200 against 193 differs by 7 and passes, alpha 255 against 246 differs by 9 and does
        // not.
        if (worst > 8)
            return QStringLiteral("the %1 x %2 icon is not the cube: a pixel differs by %3 of 255")
                .arg(icon.width())
                .arg(icon.height())
                .arg(worst);
    }
    return {};
}
