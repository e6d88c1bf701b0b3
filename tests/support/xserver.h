#pragma once

// A private X server (Xvfb) for one test, so that tests never share a screen: windows of other
// tests cannot cover the one being grabbed, and each case may pick its own server options.

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStringList>

// The test's own environment with every setting removed that would point the program at a
// display or platform (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, QT_QPA_PLATFORM).
QProcessEnvironment environmentWithoutDisplay();

class XServer
{
public:
    // Starts Xvfb with one 24-bit screen of the given size plus `extraArguments`, and waits until
    // it accepts clients. Check running() afterwards.
    explicit XServer(QSize screen = {1280, 1024}, const QStringList &extraArguments = {});
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool running() const { return !display_.isEmpty(); }
    QString display() const { return display_; } // e.g. ":3"
    QString errorText() const { return error_; }

    // Starts a window manager on this server and waits until it has taken over the screen.
    bool startWindowManager(const QString &program = QStringLiteral("openbox"));

    // The test's own environment pointed at this server, with the settings that would steer the
    // program elsewhere removed.
    QProcessEnvironment environment() const;

private:
    QProcess server_;
    QProcess windowManager_;
    QString display_;
    QString error_;
};
