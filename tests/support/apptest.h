#pragma once

// Checks shared by the tests that run the program as its own process on a private X server.
// They are macros because Qt Test's checks end the calling test function on failure.

#include "cubeapp.h"
#include "verify.h"
#include "xserver.h"
#include "xwindow.h"

#include <QtTest>

// What went wrong, with how the program ended and everything it printed.
inline QString describeFailure(CubeApp &app, const QString &what)
{
    return what + QStringLiteral(" (program ") + app.exitDescription() + QStringLiteral(")\n") +
           app.output();
}

// Checks that `server` runs and opens the connection `x` to it.
#define CONNECT_TO_SERVER(server, x)                                                               \
    CUBE_VERIFY2(server.running(), qPrintable(server.errorText()));                                \
    XConnection x(server.display());                                                               \
    QVERIFY(x.isOpen())

#define OPEN_WINDOW(app, x, window)                                                                \
    const unsigned long window = app.waitForWindow(x);                                             \
    CUBE_VERIFY2(window, qPrintable(describeFailure(app, QStringLiteral("no window"))))

#define EXPECT_CORRECT_FRAME(app, x, window)                                                       \
    CUBE_VERIFY2(app.waitForCorrectFrame(x, window),                                               \
                 qPrintable(describeFailure(app, app.lastFrameReport())))

#define EXPECT_CLEAN_EXIT(app)                                                                     \
    CUBE_VERIFY2(app.exitedCleanly(), qPrintable(describeFailure(app, QStringLiteral("unclean "    \
                                                                                     "exit"))))

#define CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window)                                                \
    CUBE_VERIFY2(                                                                                  \
        app.closeAndWait(x, window),                                                               \
        qPrintable(describeFailure(app, QStringLiteral("did not end on the close request"))));     \
    EXPECT_CLEAN_EXIT(app)

// With no OpenGL at all (-platform offscreen, or an X server without GLX and EGL), Qt 6.4
// dereferences the GL context it failed to make, in its backing store's flush
// (QPlatformBackingStore::rhiFlush), so the process dies inside Qt after Qt's own "Failed to create
// context" warning, whether before or after the window shows. Qt 5.15 and Qt 6.8 do not: they warn
// and keep the window, which then closes with exit status 0. The crash is accepted only from the
// Qt measured to crash; any other Qt must behave soundly.
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#define CUBE_QT_CRASHES_WITHOUT_GL 1
#else
#define CUBE_QT_CRASHES_WITHOUT_GL 0
#endif

// The warning Qt prints when the widget gets no OpenGL context.
inline QString noOpenGlWarning()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QStringLiteral("QOpenGLWidget is not supported on this platform");
#else
    return QStringLiteral("Failed to create context");
#endif
}

// Pins the crash down where it is accepted: a crash (or, under AddressSanitizer, its SEGV report
// and a non-zero exit) after Qt's warning.
#define EXPECT_QT_CRASH_WITHOUT_GL(app)                                                            \
    do {                                                                                           \
        CUBE_VERIFY2(app.process().waitForFinished(60000),                                         \
                     qPrintable(describeFailure(app, QStringLiteral("Qt did not crash"))));        \
        CUBE_VERIFY2(!app.exitedCleanly(),                                                         \
                     qPrintable(describeFailure(app, QStringLiteral("Qt did not crash"))));        \
        CUBE_VERIFY2(app.output().contains(noOpenGlWarning()),                                     \
                     qPrintable(describeFailure(app, QStringLiteral("no warning from Qt"))));      \
    } while (false)
