// The cube view widget on an OpenGL ES context, as it gets one where Qt is built for OpenGL ES
// (Debian's armhf Qt, libqt5gui5-gles): here asked for through EGL from the desktop build, on a
// real X server with Mesa. GLSL ES has no default float precision in fragment shaders, so the
// fragment shader must say one there, and only there.

#include "cubeframe.h"
#include "cubescene.h"
#include "openglwidget.h"
#include "verify.h"

#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QtTest>

namespace {
// The source the driver was given for the fragment shader of the program in use.
QByteArray fragmentSourceInUse(QOpenGLContext *context)
{
    QOpenGLFunctions *gl = context->functions();
    GLint program = 0;
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLuint shaders[2] = {0, 0};
    GLsizei count = 0;
    gl->glGetAttachedShaders(GLuint(program), 2, &count, shaders);
    for (GLsizei i = 0; i < count; ++i) {
        GLint type = 0, length = 0;
        gl->glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        gl->glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
        if (type != GL_FRAGMENT_SHADER || length <= 0)
            continue;
        QByteArray source(length, '\0');
        gl->glGetShaderSource(shaders[i], length, nullptr, source.data());
        source.truncate(int(qstrlen(source.constData())));
        return source;
    }
    return {};
}
} // namespace

class TestOpenGLES : public QObject
{
    Q_OBJECT

private slots:
    void drawsTheCubeOnEitherKindOfOpenGL_data()
    {
        QTest::addColumn<bool>("es");
        QTest::newRow("OpenGL ES 2.0") << true;
        QTest::newRow("desktop OpenGL") << false;
    }
    void drawsTheCubeOnEitherKindOfOpenGL()
    {
        QFETCH(bool, es);
        OpenGLWidget widget;
        if (es) {
            QSurfaceFormat format;
            format.setRenderableType(QSurfaceFormat::OpenGLES);
            format.setVersion(2, 0);
            widget.setFormat(format);
        }
        widget.resize(268, 268);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QImage frame;
        QVERIFY(QTest::qWaitFor([&] {
            frame = widget.grabFramebuffer();
            return frame.size() == QSize(268, 268) * widget.devicePixelRatioF();
        }));
        QVERIFY(widget.context());
        QCOMPARE(widget.context()->isOpenGLES(), es);

        const cubeframe::Result result = cubeframe::compare(frame);
        if (!result.ok()) {
            const QString saved = QDir(QCoreApplication::applicationDirPath())
                                      .absoluteFilePath(QStringLiteral("opengles-frame.png"));
            frame.save(saved);
            QFAIL(qPrintable(result.summary() + QStringLiteral(", saved to ") + saved));
        }

        // The shader's own text in both, with the precision statement before it on ES alone.
        widget.makeCurrent();
        const QByteArray source = fragmentSourceInUse(widget.context());
        widget.doneCurrent();
        CUBE_VERIFY2(source.endsWith(fragmentShaderSource), source.constData());
        QCOMPARE(source.contains("precision mediump float;"), es);
    }
};

int main(int argc, char **argv)
{
    // EGL, whose contexts can be OpenGL ES ones, rather than GLX, which Qt's X11 platform takes
    // by default.
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QApplication app(argc, argv);
    TestOpenGLES test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_opengles.moc"
