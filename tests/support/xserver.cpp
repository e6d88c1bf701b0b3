/*
 * Runs a private Xvfb and, on request, a window manager as child processes, and builds the
 * environment that points a program at that server. The constructor reads the display number Xvfb
 * reports; a failure leaves display_ empty and the reason in error_. Starting a window manager and
 * building the environment both rely on display_, so running() should be checked first.
 */
#include "xserver.h"

#include "xwindow.h"

#include <QDeadlineTimer>

XServer::XServer(QSize screen, const QStringList &extraArguments)
{
    // -displayfd 1: Xvfb picks a free display number and writes it to stdout once it is ready.
    QStringList arguments{QStringLiteral("-displayfd"),
                          QStringLiteral("1"),
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"),
                          QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())};
    arguments += extraArguments;
    // Stdout carries the display number, so Xvfb's messages are kept apart on stderr, where the
    // failure text below fetches them.
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.start(QStringLiteral("Xvfb"), arguments);
    if (!server_.waitForStarted(10000)) {
        error_ = QStringLiteral("Xvfb did not start: ") + server_.errorString();
        return;
    }
    QByteArray out;
    // The number may arrive in pieces, so reading goes on to its newline. The 30 s limit is per
    // wait, and a wait also fails when Xvfb exits.
    while (!out.contains('\n') && server_.waitForReadyRead(30000))
        out += server_.readAllStandardOutput();
    if (!out.contains('\n')) {
        error_ = QStringLiteral("Xvfb gave no display number: ") +
                 QString::fromLocal8Bit(server_.readAllStandardError());
        return;
    }
    display_ = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
}

XServer::~XServer()
{
    // The window manager is a client of the server, so it ends first, while its connection still
    // works.
    for (QProcess *process : {&windowManager_, &server_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
}

bool XServer::startWindowManager(const QString &program)
{
    QProcessEnvironment env = environment();
    windowManager_.setProcessEnvironment(env);
    windowManager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager_.start(program, QStringList());
    if (!windowManager_.waitForStarted(10000))
        return false;
    // A window manager announces itself by owning the WM_S0 selection of screen 0.
    XConnection connection(display_);
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && windowManager_.state() == QProcess::Running) {
        if (connection.hasWindowManager())
            return true;
        // A 50 ms pause between polls that is cut short if the window manager exits.
        windowManager_.waitForFinished(50);
    }
    return false;
}

QProcessEnvironment environmentWithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

QProcessEnvironment XServer::environment() const
{
    QProcessEnvironment env = environmentWithoutDisplay();
    env.insert(QStringLiteral("DISPLAY"), display_);
    return env;
}
