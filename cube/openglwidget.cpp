#include "openglwidget.h"

#include "cubescene.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVector3D>

#include <iterator>

OpenGLWidget::OpenGLWidget() = default;

// Members go in reverse order, each wrapper handing its GL object back to the context's share
// group; the base class then makes the context current once more, which deletes them, and destroys
// it.
OpenGLWidget::~OpenGLWidget() = default;

// The widget's own GL calls go through the context's functions, as Qt's wrappers' do: where Qt
// loads its OpenGL at run time (Windows, which may fall back to a software OpenGL), the exports of
// the library the program was linked with can belong to another implementation than the context's.
void OpenGLWidget::initializeGL()
{
    QOpenGLFunctions *gl = context()->functions();
    gl->glClearColor(0.5f, 0.8f, 0.7f, 1.0f);
    gl->glEnable(GL_DEPTH_TEST);

    shaderProgram.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource);
    // GLSL ES gives fragment shaders no default float precision, so without one the fragment
    // shader does not compile there and nothing is drawn (Qt built for OpenGL ES, as on armhf).
    // Desktop GLSL 1.10 knows no precision statement: there the source goes in as it stands.
    if (context()->isOpenGLES())
        shaderProgram.addShaderFromSourceCode(
            QOpenGLShader::Fragment, QByteArray("precision mediump float;") + fragmentShaderSource);
    else
        shaderProgram.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShaderSource);
    shaderProgram.link();
    shaderProgram.bind();

    indexCount = createCubeBuffers();

    viewMatrix.lookAt(QVector3D(20.0f, 15.0f, 30.0f), QVector3D(0.0f, 0.0f, 0.0f),
                      QVector3D(0.0f, 1.0f, 0.0f));

    modelMatrix.translate(QVector3D(0.0f, 0.0f, 0.0f));
    modelMatrix.rotate(0.0f, QVector3D(0.0f, 1.0f, 0.0f));
    modelMatrix.scale(QVector3D(7.0f, 7.0f, 7.0f));
}

// Uploads the mesh and wires attribute locations 0 and 1 to the two vertex buffers. The state is
// kept in the context's default vertex array state, which paintGL() relies on. Binding the
// attribute names after the link in initializeGL() marks the program for a relink, which its next
// bind() does.
int OpenGLWidget::createCubeBuffers()
{
    positionBuffer.create();
    positionBuffer.bind();
    positionBuffer.allocate(cubePositions, sizeof(cubePositions));
    shaderProgram.bindAttributeLocation("aPosition", 0);
    shaderProgram.setAttributeBuffer(0, GL_FLOAT, 0, 3, 0);
    shaderProgram.enableAttributeArray(0);

    normalBuffer.create();
    normalBuffer.bind();
    normalBuffer.allocate(cubeNormals, sizeof(cubeNormals));
    shaderProgram.bindAttributeLocation("aNormal", 1);
    shaderProgram.setAttributeBuffer(1, GL_FLOAT, 0, 3, 0);
    shaderProgram.enableAttributeArray(1);

    indexBuffer.create();
    indexBuffer.bind();
    indexBuffer.allocate(cubeIndices, sizeof(cubeIndices));

    return static_cast<int>(std::size(cubeIndices));
}

// w and h are logical pixels. QOpenGLWidget sets the viewport to its framebuffer's size in device
// pixels before every paintGL(), so on a scaled display the frame still fills the window.
void OpenGLWidget::resizeGL(int w, int h)
{
    context()->functions()->glViewport(0, 0, w, h);

    projectionMatrix.setToIdentity();
    projectionMatrix.perspective(50.0f, float(width()) / float(height()), 0.1f, 100.0f);
}

void OpenGLWidget::paintGL()
{
    QOpenGLFunctions *gl = context()->functions();
#ifdef Q_OS_WASM
    // A mend for Qt for WebAssembly alone: there the widget's context and Qt's compositor are two
    // contexts over the page's one WebGL context, and each composition leaves the compositor's
    // state behind (its clear colour, no depth test or depth writes, blending, attributes 0 and 1
    // on its own buffer). What initializeGL() set once is set again before every frame. Desktop
    // contexts keep their state, and there the GL calls stay as they are.
    gl->glClearColor(0.5f, 0.8f, 0.7f, 1.0f);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthMask(GL_TRUE);
    gl->glDisable(GL_BLEND);
    positionBuffer.bind();
    shaderProgram.setAttributeBuffer(0, GL_FLOAT, 0, 3, 0);
    shaderProgram.enableAttributeArray(0);
    normalBuffer.bind();
    shaderProgram.setAttributeBuffer(1, GL_FLOAT, 0, 3, 0);
    shaderProgram.enableAttributeArray(1);
    indexBuffer.bind();
#endif
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const QMatrix4x4 mvpMatrix = projectionMatrix * viewMatrix * modelMatrix;
    shaderProgram.bind();
    shaderProgram.setUniformValue("uMvpMatrix", mvpMatrix);

    // Inverse-transpose of the model matrix alone, so the light stays fixed in the world.
    const QMatrix4x4 normalMatrix = modelMatrix.inverted().transposed();
    shaderProgram.setUniformValue("uNormalMatrix", normalMatrix);

    gl->glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
}
