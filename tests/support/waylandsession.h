#pragma once

// A private Wayland session for one test: sway, a real wlroots compositor, running headless with
// one output at a chosen scale. Windows are looked at through sway's IPC (swaymsg) and grabbed
// with grim, as a person's screenshot tool does; a compositor's close is sway's kill, which sends
// the xdg_toplevel close event.

#include "command.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>

class WaylandSession
{
public:
    // Starts sway with one headless output of `output` device pixels at `scale`, and waits until
    // it takes clients. Check running() afterwards.
    explicit WaylandSession(double scale = 1.0, QSize output = {1600, 1200});
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    bool running() const { return !socket_.isEmpty(); }
    QString errorText() const { return error_; }

    // The test's own environment pointed at this compositor, with Qt's Wayland platform chosen.
    QProcessEnvironment environment() const;

    struct Window
    {
        bool found = false;
        QString appId;
        QString shell; // "xdg_shell" for a native Wayland toplevel
        QRect content; // the window's own surface, in logical pixels of the layout
    };
    Window findWindow(const QString &title);
    // A screenshot of `logical` (layout coordinates) at the output's device resolution.
    QImage grab(const QRect &logical);
    // Runs a sway command, e.g. `[app_id="litcube"] resize set 400 300`.
    CommandResult command(const QString &command);

private:
    CommandResult swaymsg(const QStringList &arguments);

    QTemporaryDir runtimeDir_;
    QProcess sway_;
    QString socket_; // WAYLAND_DISPLAY
    QString ipcSocket_;
    QString error_;
};
