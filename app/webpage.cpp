#include "webpage.h"

#include <QApplication>
#include <QOpenGLWidget>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <string>

#include <emscripten/bind.h>
#include <emscripten/val.h>

namespace {
// In a web page Qt is the window manager, and the screen is the page: it shrinks and turns with
// the browser's window. As a desktop keeps a window's title bar on a screen that shrinks, the
// window is kept inside the page, made smaller where the page is smaller than it (the cube keeps
// its proportions at any size).
void keepInsideScreen(QWidget &window)
{
    const QRect screen = window.screen()->availableGeometry();
    const QSize frameMargins = window.frameGeometry().size() - window.size();
    const QSize fits = window.size().boundedTo(screen.size() - frameMargins);
    if (fits != window.size() && !fits.isEmpty())
        window.resize(fits);
    const QRect frame = window.frameGeometry();
    const int x = qBound(screen.left(), frame.left(),
                         qMax(screen.left(), screen.right() - frame.width() + 1));
    const int y =
        qBound(screen.top(), frame.top(), qMax(screen.top(), screen.bottom() - frame.height() + 1));
    if (x != frame.left() || y != frame.top())
        window.move(x, y);
}

// Called by the page when the browser lost the program's WebGL contexts, which Qt does not make
// again. The page has taken the window away and offers to start again; the window is hidden, so
// that nothing more is drawn or resized against a lost context (a resize would make Qt ask a lost
// context for its attributes, which throws).
void graphicsLost()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        window->hide();
}
} // namespace

EMSCRIPTEN_BINDINGS(litcube_page)
{
    emscripten::function("litcubeGraphicsLost", &graphicsLost);
}

void adaptToWebPage(QWidget &window)
{
    keepInsideScreen(window);

    // The page shows a picture of the window until the program's own first frame is on the
    // page: it is told once, when that frame has been handed to the browser, in the same task,
    // so that the browser shows the frame and takes the picture away at once.
    if (auto *view = qobject_cast<QOpenGLWidget *>(&window)) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(view, &QOpenGLWidget::frameSwapped, view, [once] {
            QObject::disconnect(*once);
            const emscripten::val firstFrame = emscripten::val::global("litcubeFirstFrame");
            if (firstFrame.typeOf().as<std::string>() == "function")
                firstFrame();
        });
    }
    QObject::connect(window.screen(), &QScreen::availableGeometryChanged, &window,
                     [&window] { keepInsideScreen(window); });

    // In a web page exec() hands the loop to the browser's and never returns, and the module's
    // runtime stays (Qt does not run with emscripten's EXIT_RUNTIME). Closing the window ends the
    // program there too: nothing of it runs any more, and the page's loader is told, through the
    // module's onExit, with the status exec() returns elsewhere.
    QObject::connect(
        qApp, &QGuiApplication::lastWindowClosed, qApp,
        [] {
            const emscripten::val onExit = emscripten::val::module_property("onExit");
            if (!onExit.isUndefined())
                onExit(0);
        },
        Qt::QueuedConnection);
}
