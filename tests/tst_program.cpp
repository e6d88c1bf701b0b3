// The built program as a user meets it: started as its own process on a private X server, looked
// at through the X server, and closed the way a window manager closes it.

#include "apptest.h"
#include "verify.h"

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
        XServer server;
        CONNECT_TO_SERVER(server, x);
        CubeApp app(server.environment(), arguments);

        OPEN_WINDOW(app, x, window);
        QCOMPARE(x.clientSize(window), QSize(268, 268));
        EXPECT_CORRECT_FRAME(app, x, window);

        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void windowGeometryOptionTakesEffect()
    {
        XServer server;
        CONNECT_TO_SERVER(server, x);
        CubeApp app(server.environment(),
                    {QStringLiteral("-qwindowgeometry"), QStringLiteral("400x200")});
        OPEN_WINDOW(app, x, window);
        QCOMPARE(x.clientSize(window), QSize(400, 200));
        // The frame model follows the 2:1 aspect; a stretched cube would not match it.
        EXPECT_CORRECT_FRAME(app, x, window);
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void offscreenPlatformOptionRunsWithoutAnyDisplay()
    {
        // With no display at all the X11 platform would fail at once; the offscreen one keeps the
        // program running with no window anywhere until it is stopped.
        CubeApp app(environmentWithoutDisplay(),
                    {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(app.isRunning());
#if CUBE_QT_CRASHES_WITHOUT_GL
        EXPECT_QT_CRASH_WITHOUT_GL(app);
        return;
#endif
        CUBE_VERIFY2(!app.process().waitForFinished(3000),
                     qPrintable(describeFailure(app, QStringLiteral("ended early"))));
        QVERIFY(!app.output().contains(QStringLiteral("could not connect to display")));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
