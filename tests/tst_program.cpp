// The built program as a user meets it: started as its own process on a private X server, looked
// at through the X server, and closed the way a window manager closes it.

#include "cubeapp.h"
#include "cubeframe.h"
#include "xserver.h"

#include <QtTest>

#define START_SERVER(server)                                                                       \
    XServer server;                                                                                \
    QVERIFY2(server.running(), qPrintable(server.errorText()));                                    \
    XConnection x(server.display());                                                               \
    QVERIFY(x.isOpen())

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void opensTitledWindowAndExitsZeroOnClose_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList();
        // Arguments the toolkit does not know are left alone and change nothing.
        QTest::newRow("unknown arguments") << QStringList{
            QStringLiteral("--frobnicate"), QStringLiteral("-x"), QStringLiteral("some file.txt")};
    }
    void opensTitledWindowAndExitsZeroOnClose()
    {
        QFETCH(QStringList, arguments);
        START_SERVER(server);
        CubeApp app(server.environment(), arguments);

        const unsigned long window = app.waitForWindow(x);
        QVERIFY2(window, qPrintable(app.exitDescription() + QLatin1Char('\n') + app.output()));
        QCOMPARE(x.clientSize(window), QSize(268, 268));
        QVERIFY2(app.waitForCorrectFrame(x, window), qPrintable(app.lastFrameReport()));

        QVERIFY2(app.closeAndWait(x, window), "the program did not end on the close request");
        QVERIFY2(app.exitedCleanly(),
                 qPrintable(app.exitDescription() + QLatin1Char('\n') + app.output()));
    }

    void windowGeometryOptionTakesEffect()
    {
        START_SERVER(server);
        CubeApp app(server.environment(),
                    {QStringLiteral("-qwindowgeometry"), QStringLiteral("400x200")});
        const unsigned long window = app.waitForWindow(x);
        QVERIFY2(window, qPrintable(app.output()));
        QCOMPARE(x.clientSize(window), QSize(400, 200));
        // The frame model follows the 2:1 aspect; a stretched cube would not match it.
        QVERIFY2(app.waitForCorrectFrame(x, window), qPrintable(app.lastFrameReport()));
        QVERIFY(app.closeAndWait(x, window));
        QVERIFY(app.exitedCleanly());
    }

    void offscreenPlatformOptionRunsWithoutAnyDisplay()
    {
        // With no display at all the X11 platform would fail at once; the offscreen one keeps the
        // program running with no window anywhere until it is stopped.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        CubeApp app(env, {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(app.isRunning());
        QVERIFY2(!app.process().waitForFinished(3000),
                 qPrintable(app.exitDescription() + QLatin1Char('\n') + app.output()));
        QVERIFY(!app.output().contains(QStringLiteral("could not connect to display")));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
