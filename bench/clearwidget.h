#pragma once

// The benchmark's baseline: an OpenGL widget that does nothing but clear to the program's
// background colour, the least a Qt widget program can put on the screen.

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

class ClearWidget : public QOpenGLWidget
{
protected:
    void initializeGL() override { context()->functions()->glClearColor(0.5f, 0.8f, 0.7f, 1.0f); }
    void paintGL() override
    {
#ifdef Q_OS_WASM
        // As the program's widget does there: the page's one WebGL context is shared with Qt's
        // compositor, which leaves its own clear colour behind.
        context()->functions()->glClearColor(0.5f, 0.8f, 0.7f, 1.0f);
#endif
        context()->functions()->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};
