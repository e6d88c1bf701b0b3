// The built program where users run it: scaled displays, each of Mesa's software drivers and Qt's
// two X11 GL integrations, with and without a window manager, under resize storms, and without a
// display or without GLX. Each case runs the program as its own process on a private X server.

#include "apptest.h"
#include "cubeframe.h"
#include "verify.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
// What the driver setting selects on this server, asked of Mesa directly, so that a case cannot
// pass by quietly running on another driver.
QString rendererFor(const QProcessEnvironment &env)
{
    QProcess glxinfo;
    glxinfo.setProcessEnvironment(env);
    glxinfo.start(QStringLiteral("glxinfo"), {QStringLiteral("-B")});
    if (!glxinfo.waitForFinished(60000))
        return {};
    const QString out = QString::fromLocal8Bit(glxinfo.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("OpenGL renderer string: (\\S+)")).match(out);
    return match.captured(1);
}
} // namespace

class TestEnvironments : public QObject
{
    Q_OBJECT

private slots:
    void scaledDisplayDrawsAtDeviceResolution_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QSize>("deviceSize");
        QTest::newRow("200%") << QStringLiteral("2") << QSize(536, 536);
        QTest::newRow("150%") << QStringLiteral("1.5") << QSize(402, 402);
    }
    void scaledDisplayDrawsAtDeviceResolution()
    {
        QFETCH(QString, scale);
        QFETCH(QSize, deviceSize);
        XServer server;
        CONNECT_TO_SERVER(server, x);
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        CubeApp app(env);

        OPEN_WINDOW(app, x, window);
        QCOMPARE(x.clientSize(window), deviceSize);
        // The model is checked at device resolution: a quarter-size picture in a corner or a
        // scaled-up (blurred or blocky) one fails it.
        EXPECT_CORRECT_FRAME(app, x, window);
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void sameFrameOnEveryGlPath_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("integration");
        QTest::addColumn<QString>("integrationLog");
        const QString glx = QStringLiteral("Xcb GLX gl-integration successfully initialized");
        const QString egl = QStringLiteral("Xcb EGL gl-integration successfully initialized");
        QTest::newRow("llvmpipe, GLX") << "llvmpipe"
                                       << "xcb_glx" << glx;
        QTest::newRow("softpipe, GLX") << "softpipe"
                                       << "xcb_glx" << glx;
        QTest::newRow("llvmpipe, EGL") << "llvmpipe"
                                       << "xcb_egl" << egl;
        QTest::newRow("softpipe, EGL") << "softpipe"
                                       << "xcb_egl" << egl;
    }
    void sameFrameOnEveryGlPath()
    {
        QFETCH(QString, driver);
        QFETCH(QString, integration);
        QFETCH(QString, integrationLog);
        XServer server;
        CONNECT_TO_SERVER(server, x);
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("GALLIUM_DRIVER"), driver);
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), integration);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.gl=true"));
        QCOMPARE(rendererFor(env), driver);

        CubeApp app(env);
        OPEN_WINDOW(app, x, window);
        EXPECT_CORRECT_FRAME(app, x, window);
        CUBE_VERIFY2(app.output().contains(integrationLog), qPrintable(app.output()));
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void windowManagerKeepsSizeAndClose_data()
    {
        QTest::addColumn<bool>("withWindowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("openbox") << true;
    }
    void windowManagerKeepsSizeAndClose()
    {
        QFETCH(bool, withWindowManager);
        XServer server;
        CONNECT_TO_SERVER(server, x);
        if (withWindowManager)
            CUBE_VERIFY2(server.startWindowManager(), "openbox did not take over the screen");
        CubeApp app(server.environment());

        OPEN_WINDOW(app, x, window);
        // Under a manager the window sits in the manager's frame; the client area stays 268 x 268.
        QCOMPARE(x.isFramed(window), withWindowManager);
        QCOMPARE(x.clientSize(window), QSize(268, 268));
        EXPECT_CORRECT_FRAME(app, x, window);

        if (withWindowManager)
            x.askWindowManagerToClose(window);
        else
            x.sendCloseRequest(window);
        CUBE_VERIFY2(app.process().waitForFinished(60000),
                     qPrintable(describeFailure(app, QStringLiteral("did not end on close"))));
        EXPECT_CLEAN_EXIT(app);
    }

    void survivesResizeStormAndEndsRight()
    {
        XServer server(QSize(2048, 2048));
        CONNECT_TO_SERVER(server, x);
        CubeApp app(server.environment());
        OPEN_WINDOW(app, x, window);
        EXPECT_CORRECT_FRAME(app, x, window);

        const QVector<QSize> extremes{{1, 1}, {2000, 50}, {50, 2000}, {1, 2000}, {2000, 1}};
        for (int i = 0; i < 400; ++i) {
            const QSize size = i % 10 == 0 ? extremes[(i / 10) % extremes.size()]
                                           : QSize(1 + (i * 137) % 1999, 1 + (i * 71) % 1499);
            x.resize(window, size);
        }
        const QSize finalSize(640, 360);
        x.resize(window, finalSize);

        // Still there, and its last frame is the right one at the final size.
        CUBE_VERIFY2(app.isRunning(),
                     qPrintable(describeFailure(app, QStringLiteral("died in the storm"))));
        QTRY_COMPARE_WITH_TIMEOUT(x.clientSize(window), finalSize, 30000);
        EXPECT_CORRECT_FRAME(app, x, window);
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void withoutDisplayFailsFastWithQtsMessage_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("DISPLAY unset") << QString();
        QTest::newRow("no server at DISPLAY") << QStringLiteral(":4095");
    }
    void withoutDisplayFailsFastWithQtsMessage()
    {
        QFETCH(QString, display);
        QProcessEnvironment env = environmentWithoutDisplay();
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);

        QElapsedTimer clock;
        clock.start();
        CubeApp app(env);
        CUBE_VERIFY2(app.process().waitForFinished(2000), "still running after 2 s");
        CUBE_VERIFY2(clock.elapsed() <= 2000, qPrintable(QString::number(clock.elapsed())));
        // Qt's own report; it then aborts, which a shell shows as status 134.
        CUBE_VERIFY2(app.output().contains(QStringLiteral("could not connect to display")),
                     qPrintable(app.output()));
        QVERIFY(!app.exitedCleanly());
    }

    void serverWithoutGlxNeverCrashes_data()
    {
        QTest::addColumn<QString>("integration");
        QTest::addColumn<bool>("expectFrame");
        QTest::addColumn<QString>("expectedLog");
        // Qt falls back from GLX to EGL, which Mesa serves without the GLX extension.
        QTest::newRow("EGL fallback")
            << QString() << true << "Xcb EGL gl-integration successfully initialized";
        // With no GL integration at all there is no context: Qt warns, the window stays usable.
        QTest::newRow("no GL integration") << "none" << false << noOpenGlWarning();
    }
    void serverWithoutGlxNeverCrashes()
    {
        QFETCH(QString, integration);
        QFETCH(bool, expectFrame);
        QFETCH(QString, expectedLog);
        XServer server(QSize(1280, 1024), {QStringLiteral("-extension"), QStringLiteral("GLX")});
        CONNECT_TO_SERVER(server, x);
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.gl=true"));
        if (!integration.isEmpty())
            env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), integration);
        CubeApp app(env);

#if CUBE_QT_CRASHES_WITHOUT_GL
        if (!expectFrame) {
            EXPECT_QT_CRASH_WITHOUT_GL(app);
            return;
        }
#endif
        OPEN_WINDOW(app, x, window);
        if (expectFrame)
            EXPECT_CORRECT_FRAME(app, x, window);
        const bool logged = QTest::qWaitFor(
            [&app, &expectedLog] { return app.output().contains(expectedLog); }, 60000);
        CUBE_VERIFY2(logged, describeFailure(app, QStringLiteral("no such log")));
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }
};

QTEST_GUILESS_MAIN(TestEnvironments)
#include "tst_environments.moc"
