/*
 * Finds another process's windows by title through Xlib, measures, captures and resizes them,
 * reads their icons and asks them to close. Searches start at the root window and yield window ids
 * that the other methods take. An id can go stale at any moment, so X errors are swallowed and
 * failures show in return values instead. The title searches and the window manager check tolerate
 * a connection that did not open; the other requests need an open one.
 */
#include "xwindow.h"

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
Display *dpy(void *display)
{
    return static_cast<Display *>(display);
}

QString windowTitle(Display *display, Window window)
{
    // Qt sets both the EWMH UTF-8 title and the legacy WM_NAME; prefer the former.
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes of title are read. A window without
    // the property still gives Success, but with null data, and falls through to WM_NAME.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr) {
        const QString title = QString::fromUtf8(reinterpret_cast<char *>(data), int(count));
        XFree(data);
        return title;
    }
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        const QString title = QString::fromLocal8Bit(name);
        XFree(name);
        return title;
    }
    return {};
}

// Xlib's default handler would end the process; returning lets the failed call report through its
// own result.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}
} // namespace

// The error handler is process-wide: it covers other connections too and stays set after this one
// closes.
XConnection::XConnection(const QString &display)
    : display_(XOpenDisplay(display.toLocal8Bit().constData()))
{
    // Windows of a process that is going away vanish between a query and the next request.
    XSetErrorHandler(ignoreErrors);
}

XConnection::~XConnection()
{
    if (display_)
        XCloseDisplay(dpy(display_));
}

// Depth-first, testing a window before its children, so clients inside a window manager's frame
// are reached. With duplicate titles the first match in tree order wins; 0 means none.
unsigned long XConnection::search(unsigned long window, const QString &title, bool viewableOnly)
{
    Display *display = dpy(display_);
    XWindowAttributes attributes;
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    // IsViewable needs every ancestor mapped too, so a mapped client inside an unmapped frame does
    // not count.
    if (known && windowTitle(display, window) == title &&
        (!viewableOnly || attributes.map_state == IsViewable))
        return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = search(children[i], title, viewableOnly);
    if (children)
        XFree(children);
    return found;
}

unsigned long XConnection::findWindow(const QString &title)
{
    if (!display_)
        return 0;
    XSync(dpy(display_), False);
    return search(DefaultRootWindow(dpy(display_)), title, true);
}

bool XConnection::hasWindow(const QString &title)
{
    if (!display_)
        return false;
    XSync(dpy(display_), False);
    return search(DefaultRootWindow(dpy(display_)), title, false) != 0;
}

QSize XConnection::clientSize(unsigned long window)
{
    XWindowAttributes attributes;
    // A vanished window gives the default QSize of -1 by -1, which counts as empty and makes
    // grab() return a null image.
    if (!XGetWindowAttributes(dpy(display_), window, &attributes))
        return {};
    return {attributes.width, attributes.height};
}

QImage XConnection::grab(unsigned long window)
{
    const QSize size = clientSize(window);
    if (size.isEmpty())
        return {};
    // The window may vanish or move partly off the screen after it was measured; the server then
    // refuses the request and the result is null.
    XImage *ximage = XGetImage(dpy(display_), window, 0, 0, unsigned(size.width()),
                               unsigned(size.height()), AllPlanes, ZPixmap);
    if (!ximage)
        return {};
    // Format_RGB32 expects a top byte of 0xff, so pixel 0x336699 is stored as 0xff336699.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const unsigned long pixel = XGetPixel(ximage, x, y);
            // 24-bit TrueColor: 0x00RRGGBB, the same layout as QRgb.
            line[x] = QRgb(0xff000000u | (pixel & 0xffffffu));
        }
    }
    XDestroyImage(ximage);
    return image;
}

QList<QImage> XConnection::icons(unsigned long window)
{
    // CARDINALs, which Xlib hands over as longs: width, height, then width * height ARGB pixels,
    // for each size in turn.
    Display *display = dpy(display_);
    const Atom netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    QList<QImage> images;
    if (XGetWindowProperty(display, window, netWmIcon, 0, 1L << 24, False, XA_CARDINAL, &type,
                           &format, &count, &remaining, &data) != Success ||
        data == nullptr)
        return images;
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    // With icons of 16x16 and 32x32, count is 2 + 256 + 2 + 1024 = 1284: at goes from 0 to 258 to
    // 1284, where no further header fits.
    for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
        const unsigned long width = values[at], height = values[at + 1];
        at += 2;
        // After a bad size the start of the next icon is unknown, so parsing stops and keeps the
        // images already read. The 1024 limit, tested first, also bounds the product.
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            at + width * height > count)
            break;
        QImage image(int(width), int(height), QImage::Format_ARGB32);
        // Where long has 64 bits, the pixel is in the lower half; the mask drops whatever the
        // upper half holds.
        for (int y = 0; y < int(height); ++y)
            for (int x = 0; x < int(width); ++x)
                image.setPixel(x, y,
                               QRgb(values[at + unsigned(y) * width + unsigned(x)] & 0xffffffffu));
        at += width * height;
        images << image;
    }
    XFree(data);
    return images;
}

// The target is where the event is delivered, while window is the one it speaks about. With an
// empty event mask the server delivers it to the client that created the target; otherwise to
// clients that selected those events on it.
void XConnection::sendClientMessage(unsigned long target, unsigned long window, const char *type,
                                    long first, long second, long eventMask)
{
    Display *display = dpy(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, target, False, eventMask, &event);
    // No reply is awaited, so without the flush the event could stay in Xlib's buffer.
    XFlush(display);
}

void XConnection::sendCloseRequest(unsigned long window)
{
    sendClientMessage(window, window, "WM_PROTOCOLS",
                      long(XInternAtom(dpy(display_), "WM_DELETE_WINDOW", False)), CurrentTime,
                      NoEventMask);
}

void XConnection::askWindowManagerToClose(unsigned long window)
{
    // Source indication 2: a direct user action, as from a pager or the frame's button.
    sendClientMessage(DefaultRootWindow(dpy(display_)), window, "_NET_CLOSE_WINDOW", CurrentTime, 2,
                      SubstructureRedirectMask | SubstructureNotifyMask);
}

// A window manager may intercept the request and apply it later or differently, so callers should
// poll clientSize() for the result.
void XConnection::resize(unsigned long window, QSize size)
{
    XResizeWindow(dpy(display_), window, unsigned(size.width()), unsigned(size.height()));
    XFlush(dpy(display_));
}

// An unframed top-level window is a direct child of the root. The child list is not used but still
// has to be freed, and a vanished window counts as unframed.
bool XConnection::isFramed(unsigned long window)
{
    Display *display = dpy(display_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    return parent != root;
}

bool XConnection::hasWindowManager()
{
    if (!display_)
        return false;
    const Atom selection = XInternAtom(dpy(display_), "WM_S0", False);
    return XGetSelectionOwner(dpy(display_), selection) != 0;
}
