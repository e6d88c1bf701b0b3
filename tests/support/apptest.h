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
