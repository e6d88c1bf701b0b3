// The cube view widget in this process, on a real X server with Mesa's OpenGL: its frames checked
// pixel by pixel against a model of the scene computed from the camera values.

#include "cubeframe.h"
#include "openglwidget.h"
#include "verify.h"

#include <QDir>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtTest>

#include <memory>

namespace {
// Renders a fresh frame once the widget's framebuffer has taken the widget's current size.
bool frameHasSize(OpenGLWidget &widget, QSize logical, QImage *frame)
{
    *frame = widget.grabFramebuffer();
    return frame->size() == logical * widget.devicePixelRatioF();
}

// Shows a top-level widget at `size` and renders its first frame into `frame`.
bool showAndRender(OpenGLWidget &widget, QSize size, QImage *frame)
{
    widget.resize(size);
    widget.show();
    return QTest::qWaitForWindowExposed(&widget) &&
           QTest::qWaitFor([&] { return frameHasSize(widget, size, frame); });
}

// Keeps a failing frame beside the test binary for a look.
QString saveFailure(const QImage &frame, const QString &name)
{
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(name + QStringLiteral(".png"));
    frame.save(path);
    return path;
}
// Checks a frame against the model of the scene; a failing frame is saved for a look.
#define EXPECT_MATCHES_MODEL(frame, name)                                                          \
    do {                                                                                           \
        const cubeframe::Result result = cubeframe::compare(frame);                                \
        if (!result.ok())                                                                          \
            QFAIL(qPrintable(result.summary() + QStringLiteral(", saved to ") +                    \
                             saveFailure(frame, name)));                                           \
    } while (false)

// The real widget, with a record of every size that reached its resizeGL().
class ResizeRecorder : public OpenGLWidget
{
public:
    QVector<QSize> sizes;

protected:
    void resizeGL(int w, int h) override
    {
        sizes.append({w, h});
        OpenGLWidget::resizeGL(w, h);
    }
};

// The GL names a widget's frame is drawn with, read from its context after a frame.
struct GlNames
{
    GLuint program = 0, positions = 0, normals = 0, indices = 0;
    GLuint shaders[2] = {0, 0};
};
} // namespace

class TestOpenGLWidget : public QObject
{
    Q_OBJECT

private slots:
    void firstFrameShowsTheLitCube()
    {
        OpenGLWidget widget;
        QImage frame;
        QVERIFY(showAndRender(widget, {268, 268}, &frame));
        EXPECT_MATCHES_MODEL(frame, QStringLiteral("first-frame"));
    }

    void facesSitWhereTheyShould()
    {
        // Plain spot checks that read as the picture does: +Z left, +X right, +Y on top.
        OpenGLWidget widget;
        QImage frame;
        QVERIFY(showAndRender(widget, {268, 268}, &frame));
        frame = frame.scaled(268, 268); // one sample per logical pixel whatever the scale

        const auto at = [&](double x, double y, double z) {
            return cubeframe::project(x, y, z, frame.size());
        };
        const QPointF plusZ = at(0, 0, 1), plusX = at(1, 0, 0), plusY = at(0, 1, 0);
        QVERIFY(plusZ.x() < plusX.x());
        QVERIFY(plusY.y() < plusZ.y() && plusY.y() < plusX.y());

        const auto colourAt = [&](QPointF p) { return QColor(frame.pixel(p.toPoint())); };
        QVERIFY(qAbs(colourAt(plusZ).redF() - 0.9137) <= 2.0 / 255);
        QVERIFY(qAbs(colourAt(plusY).redF() - 0.6812) <= 2.0 / 255);
        QVERIFY(qAbs(colourAt(plusX).redF() - 0.1) <= 2.0 / 255);
        QVERIFY(qAbs(QColor(frame.pixel(2, 2)).greenF() - 0.8) <= 2.0 / 255);
    }

    void resizedWindowKeepsTheCubeUnstretched_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(536, 268);
        QTest::newRow("tall") << QSize(268, 536);
        QTest::newRow("large") << QSize(900, 700);
        QTest::newRow("small") << QSize(60, 90);
    }
    void resizedWindowKeepsTheCubeUnstretched()
    {
        QFETCH(QSize, size);
        OpenGLWidget widget;
        QImage frame;
        QVERIFY(showAndRender(widget, {268, 268}, &frame));

        widget.resize(size);
        QTRY_VERIFY(frameHasSize(widget, size, &frame));
        EXPECT_MATCHES_MODEL(frame, QStringLiteral("resized-") + QTest::currentDataTag());
    }

    void manyResizesEqualOneResize()
    {
        const QSize finalSize(400, 300);
        OpenGLWidget once;
        QImage expected;
        QVERIFY(showAndRender(once, finalSize, &expected));

        OpenGLWidget often;
        QImage frame;
        QVERIFY(showAndRender(often, {268, 268}, &frame));
        for (const QSize size :
             {QSize(1, 1), QSize(500, 20), QSize(20, 500), QSize(333, 77), QSize(77, 333),
              QSize(1000, 1000), QSize(2, 3), finalSize, QSize(401, 300), QSize(268, 268)}) {
            often.resize(size);
            QTRY_VERIFY(frameHasSize(often, size, &frame));
        }
        often.resize(finalSize);
        QTRY_VERIFY(frameHasSize(often, finalSize, &frame));

        QCOMPARE(frame, expected);
    }

    void collapsedWindowNeverReachesTheProjection_data()
    {
        QTest::addColumn<QSize>("collapsed");
        QTest::newRow("zero height") << QSize(268, 0);
        QTest::newRow("zero width") << QSize(0, 268);
        QTest::newRow("zero both") << QSize(0, 0);
    }
    void collapsedWindowNeverReachesTheProjection()
    {
        // An empty size must never be turned into an aspect ratio; the sanitizer build also traps
        // any float division by zero. Afterwards the frame must be right again.
        QFETCH(QSize, collapsed);
        QWidget container; // only a child widget can really be collapsed to nothing
        container.resize(300, 300);
        ResizeRecorder widget;
        widget.setParent(&container);
        widget.setGeometry(0, 0, 268, 268);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        QImage frame;
        QTRY_VERIFY(frameHasSize(widget, {268, 268}, &frame));

        widget.resize(collapsed);
        QCOMPARE(widget.size(), collapsed);
        widget.resize(300, 200);
        QTRY_VERIFY(frameHasSize(widget, {300, 200}, &frame));

        for (const QSize size : widget.sizes)
            CUBE_VERIFY2(
                !size.isEmpty(),
                qPrintable(
                    QStringLiteral("resizeGL(%1, %2)").arg(size.width()).arg(size.height())));
        QCOMPARE(widget.sizes.last(), QSize(300, 200));
        EXPECT_MATCHES_MODEL(frame, QStringLiteral("after-collapse-") + QTest::currentDataTag());
    }

    void gpuObjectsGoWithTheWidget()
    {
        auto widget = std::make_unique<OpenGLWidget>();
        QImage frame;
        QVERIFY(showAndRender(*widget, {268, 268}, &frame));

        // The names as the frame used them, from the widget's own context.
        GlNames names;
        widget->makeCurrent();
        QOpenGLFunctions *gl = widget->context()->functions();
        GLint value = 0;
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        names.program = GLuint(value);
        gl->glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
        names.indices = GLuint(value);
        gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
        names.positions = GLuint(value);
        gl->glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
        names.normals = GLuint(value);
        GLsizei shaderCount = 0;
        gl->glGetAttachedShaders(names.program, 2, &shaderCount, names.shaders);
        widget->doneCurrent();
        QCOMPARE(shaderCount, 2);

        // A second context in the same share group watches the names after the widget is gone.
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext watcher;
        watcher.setShareContext(widget->context());
        QVERIFY(watcher.create());
        QVERIFY(watcher.makeCurrent(&surface));
        QOpenGLFunctions *w = watcher.functions();
        const auto alive = [&] {
            return QVector<bool>{w->glIsProgram(names.program) == GL_TRUE,
                                 w->glIsShader(names.shaders[0]) == GL_TRUE,
                                 w->glIsShader(names.shaders[1]) == GL_TRUE,
                                 w->glIsBuffer(names.positions) == GL_TRUE,
                                 w->glIsBuffer(names.normals) == GL_TRUE,
                                 w->glIsBuffer(names.indices) == GL_TRUE};
        };
        QCOMPARE(alive(), QVector<bool>(6, true));
        watcher.doneCurrent();

        widget.reset();

        QVERIFY(watcher.makeCurrent(&surface));
        QCOMPARE(alive(), QVector<bool>(6, false));
        watcher.doneCurrent();
    }

    void metaObjectNamesTheClassAndAddsNothing()
    {
        const QMetaObject &meta = OpenGLWidget::staticMetaObject;
        const QMetaObject &base = QOpenGLWidget::staticMetaObject;
        QCOMPARE(meta.className(), "OpenGLWidget");
        QCOMPARE(meta.superClass(), &base);
        QCOMPARE(meta.methodCount(), base.methodCount());
        QCOMPARE(meta.propertyCount(), base.propertyCount());
        QCOMPARE(meta.enumeratorCount(), base.enumeratorCount());
        QCOMPARE(meta.classInfoCount(), base.classInfoCount());
        QCOMPARE(meta.constructorCount(), 0);

        OpenGLWidget widget;
        QObject *object = &widget;
        QCOMPARE(object->metaObject(), &meta);
        QCOMPARE(qobject_cast<OpenGLWidget *>(object), &widget);
        QCOMPARE(qobject_cast<QOpenGLWidget *>(object), static_cast<QOpenGLWidget *>(&widget));
        QCOMPARE(qobject_cast<QLabel *>(object), nullptr);
        QCOMPARE(widget.qt_metacast("OpenGLWidget"), static_cast<void *>(&widget));
        QVERIFY(widget.inherits("QOpenGLWidget"));
    }
};

QTEST_MAIN(TestOpenGLWidget)
#include "tst_openglwidget.moc"
