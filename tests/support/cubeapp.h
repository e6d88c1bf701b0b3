#pragma once

// The built program, run as a separate process the way a user starts it, on a chosen X server.

#include "xwindow.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

class CubeApp
{
public:
    static QString executable();
    static QString title() { return QStringLiteral("Qt C++, OpenGL"); }

    // Starts `program` (the built program unless another is named: an installed copy, or Wine
    // running the Windows build) with `arguments`.
    CubeApp(const QProcessEnvironment &environment, const QStringList &arguments = {},
            const QString &program = executable());
    ~CubeApp(); // kills the program if a test left it running

    QProcess &process() { return process_; }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    // Everything the program printed so far (stdout and stderr together).
    QString output();

    // Waits until the program's window is viewable, polling at the pace of the program's own
    // output; returns 0 if it exits first or the timeout passes.
    unsigned long waitForWindow(XConnection &x, int timeoutMs = 60000);
    // Waits until the window shows a frame that matches the cube model; the last grab is kept.
    bool waitForCorrectFrame(XConnection &x, unsigned long window, int timeoutMs = 60000);
    QImage lastFrame() const { return lastFrame_; }
    QString lastFrameReport() const { return lastReport_; }

    // Sends the window manager's close request and waits for the process to end.
    bool closeAndWait(XConnection &x, unsigned long window, int timeoutMs = 60000);
    bool exitedCleanly() const
    {
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    QString exitDescription() const;

private:
    QProcess process_;
    QByteArray output_;
    QImage lastFrame_;
    QString lastReport_;
};
