#pragma once

// Checks shared by the tests that run the program as its own process on a private X server.
// They are macros because Qt Test's checks end the calling test function on failure.

#include "cubeapp.h"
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
    QVERIFY2(server.running(), qPrintable(server.errorText()));                                    \
    XConnection x(server.display());                                                               \
    QVERIFY(x.isOpen())

#define OPEN_WINDOW(app, x, window)                                                                \
    const unsigned long window = app.waitForWindow(x);                                             \
    QVERIFY2(window, qPrintable(describeFailure(app, QStringLiteral("no window"))))

#define EXPECT_CORRECT_FRAME(app, x, window)                                                       \
    QVERIFY2(app.waitForCorrectFrame(x, window),                                                   \
             qPrintable(describeFailure(app, app.lastFrameReport())))

#define EXPECT_CLEAN_EXIT(app)                                                                     \
    QVERIFY2(app.exitedCleanly(), qPrintable(describeFailure(app, QStringLiteral("unclean "        \
                                                                                 "exit"))))

#define CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window)                                                \
    QVERIFY2(                                                                                      \
        app.closeAndWait(x, window),                                                               \
        qPrintable(describeFailure(app, QStringLiteral("did not end on the close request"))));     \
    EXPECT_CLEAN_EXIT(app)

// Qt 6 (6.4 here) dereferences the GL context it failed to make, in its backing store's flush
// (QPlatformBackingStore::rhiFlush), so with no OpenGL at all the process dies inside Qt after
// Qt's own "Failed to create context" warning, whether before or after the window shows. This
// pins that down: a crash (or, under AddressSanitizer, its SEGV report and a non-zero exit). A Qt
// that fixes it fails here, and the case can then expect what Qt 5.15 does.
#define EXPECT_QT6_CRASH_WITHOUT_GL(app)                                                           \
    do {                                                                                           \
        QVERIFY2(app.process().waitForFinished(60000),                                             \
                 qPrintable(describeFailure(app, QStringLiteral("Qt 6 did not crash"))));          \
        QVERIFY2(!app.exitedCleanly(),                                                             \
                 qPrintable(describeFailure(app, QStringLiteral("Qt 6 did not crash"))));          \
        QVERIFY2(app.output().contains(QStringLiteral("Failed to create context")),                \
                 qPrintable(describeFailure(app, QStringLiteral("no warning from Qt"))));          \
    } while (false)
