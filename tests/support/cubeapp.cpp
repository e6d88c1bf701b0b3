/*
 * Runs a program as a child process, watches its window through an X connection and tells how it
 * ended. The constructor starts it, the wait methods poll until success, exit or timeout, and the
 * destructor kills a process still running. Output, last grab and last report are kept between
 * calls for failure messages.
 */
#include "cubeapp.h"

#include "cubeframe.h"

#include <QDeadlineTimer>

QString CubeApp::executable()
{
    return QStringLiteral(LITCUBE_EXECUTABLE);
}

CubeApp::CubeApp(const QProcessEnvironment &environment, const QStringList &arguments,
                 const QString &program)
{
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    process_.waitForStarted(30000);
}

CubeApp::~CubeApp()
{
    if (isRunning()) {
        process_.kill();
        process_.waitForFinished(30000);
    }
}

QString CubeApp::output()
{
    // readAll drains what has arrived, so the bytes pile up in output_; decoding the whole buffer
    // each time keeps a character split between two reads intact.
    output_ += process_.readAll();
    return QString::fromLocal8Bit(output_);
}

unsigned long CubeApp::waitForWindow(XConnection &x, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (const unsigned long window = x.findWindow(title()))
            return window;
        // Returns early when the program exits or prints: no fixed sleep.
        if (!isRunning() || process_.waitForFinished(20))
            return 0;
    }
    return 0;
}

bool CubeApp::waitForCorrectFrame(XConnection &x, unsigned long window, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Stored before the verdict, so after a timeout the last mismatching grab and its report
        // remain.
        lastFrame_ = x.grab(window);
        const cubeframe::Result result = cubeframe::compare(lastFrame_);
        lastReport_ = result.summary();
        if (result.ok())
            return true;
        if (!isRunning() || process_.waitForFinished(20))
            return false;
    }
    return false;
}

bool CubeApp::closeAndWait(XConnection &x, unsigned long window, int timeoutMs)
{
    x.sendCloseRequest(window);
    return process_.waitForFinished(timeoutMs);
}

QString CubeApp::exitDescription() const
{
    // Exit status and code mean nothing before the process ends.
    if (process_.state() != QProcess::NotRunning)
        return QStringLiteral("still running");
    return process_.exitStatus() == QProcess::CrashExit
               ? QStringLiteral("crashed")
               : QStringLiteral("exited with status %1").arg(process_.exitCode());
}
