#pragma once

// What a person sees of another process's window, read through Xlib: its title, its client size,
// its pixels, and the close request a window manager's close button sends.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class XConnection
{
public:
    explicit XConnection(const QString &display);
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // The first viewable top-level client window whose title is `title`, or 0. Searches below
    // window-manager frames too.
    unsigned long findWindow(const QString &title);
    // Whether any client window, viewable or not, carries this title.
    bool hasWindow(const QString &title);

    QSize clientSize(unsigned long window);
    QImage grab(unsigned long window);
    // The icons the window gives the window manager and task bar (_NET_WM_ICON), one image per
    // size, with alpha; empty when it gives none.
    QList<QImage> icons(unsigned long window);
    // WM_PROTOCOLS / WM_DELETE_WINDOW, as a window manager sends it on a click of its close button.
    void sendCloseRequest(unsigned long window);
    // _NET_CLOSE_WINDOW to the root window: asks the window manager to close the window, as its
    // close button does; the manager then sends the close request above.
    void askWindowManagerToClose(unsigned long window);
    // A resize as a window manager or the user's drag would make it.
    void resize(unsigned long window, QSize size);
    // Whether the window manager has reparented the window into a frame of its own.
    bool isFramed(unsigned long window);
    // Whether a window manager owns the screen (holds the WM_S0 selection).
    bool hasWindowManager();

private:
    void sendClientMessage(unsigned long target, unsigned long window, const char *type, long first,
                           long second, long eventMask);
    unsigned long search(unsigned long window, const QString &title, bool viewableOnly);
    void *display_ = nullptr;
};
