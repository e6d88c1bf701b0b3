// The built program on a Wayland desktop, natively through Qt's Wayland platform: a real
// compositor (sway, headless) shows its xdg-shell toplevel, a screenshot tool grabs it at the
// output's scale, the compositor resizes it and closes it.

#include "apptest.h"
#include "cubeframe.h"
#include "verify.h"
#include "waylandsession.h"

#include <QDeadlineTimer>
#include <QtTest>

namespace {
// Waits until the compositor shows the program's window; not found when the program exits first.
WaylandSession::Window waitForWindow(WaylandSession &session, CubeApp &app)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && app.isRunning()) {
        const WaylandSession::Window window = session.findWindow(CubeApp::title());
        if (window.found && !window.content.isEmpty())
            return window;
        app.process().waitForFinished(20);
    }
    return {};
}

// Waits until the window has `size` (logical pixels) and its pixels match the model; the last
// result is left in `report`.
bool waitForCorrectFrame(WaylandSession &session, CubeApp &app, QSize size, QSize deviceSize,
                         QString *report)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && app.isRunning()) {
        const WaylandSession::Window window = session.findWindow(CubeApp::title());
        if (window.content.size() == size) {
            const QImage frame = session.grab(window.content);
            const cubeframe::Result result = cubeframe::compare(frame);
            *report = QStringLiteral("%1x%2 grab: ").arg(frame.width()).arg(frame.height()) +
                      result.summary();
            if (frame.size() == deviceSize && result.ok())
                return true;
        } else {
            *report = QStringLiteral("window is %1x%2")
                          .arg(window.content.width())
                          .arg(window.content.height());
        }
        app.process().waitForFinished(20);
    }
    return false;
}
} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void nativeToplevelDrawsResizesAndCloses_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
    }
    void nativeToplevelDrawsResizesAndCloses()
    {
        QFETCH(double, scale);
        WaylandSession session(scale);
        CUBE_VERIFY2(session.running(), qPrintable(session.errorText()));
        CubeApp app(session.environment());

        const WaylandSession::Window window = waitForWindow(session, app);
        CUBE_VERIFY2(window.found, qPrintable(describeFailure(app, QStringLiteral("no window"))));
        QCOMPARE(window.shell, QStringLiteral("xdg_shell"));
        // The app id a task bar matches to the installed litcube.desktop entry.
        QCOMPARE(window.appId, QStringLiteral("litcube"));
        QCOMPARE(window.content.size(), QSize(268, 268));

        QString report;
        CUBE_VERIFY2(
            waitForCorrectFrame(session, app, QSize(268, 268), QSize(268, 268) * scale, &report),
            qPrintable(describeFailure(app, report)));

        const CommandResult resize =
            session.command(QStringLiteral("[app_id=\"litcube\"] resize set 420 260"));
        CUBE_VERIFY2(resize.status == 0, qPrintable(resize.output));
        CUBE_VERIFY2(
            waitForCorrectFrame(session, app, QSize(420, 260), QSize(420, 260) * scale, &report),
            qPrintable(describeFailure(app, report)));

        // sway's kill sends the toplevel its close event, as a title bar's close button does.
        const CommandResult close = session.command(QStringLiteral("[app_id=\"litcube\"] kill"));
        CUBE_VERIFY2(close.status == 0, qPrintable(close.output));
        CUBE_VERIFY2(app.process().waitForFinished(60000),
                     qPrintable(describeFailure(app, QStringLiteral("did not end on close"))));
        EXPECT_CLEAN_EXIT(app);
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
