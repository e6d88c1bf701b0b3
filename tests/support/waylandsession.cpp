/*
 * Runs a headless sway in a temporary runtime directory and drives it from outside with
 * command-line tools. The constructor writes the config, starts the process and polls until sway
 * answers a request; only then does it set socket_, which running() tests. Queries and commands go
 * through swaymsg() to ipcSocket_, while grab() runs grim as a client in environment(), so both
 * need a session that came up. The destructor ends sway while its runtime directory still exists.
 */
#include "waylandsession.h"

#include "xserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

WaylandSession::WaylandSession(double scale, QSize output)
{
    if (!runtimeDir_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return;
    }
    const QString dir = runtimeDir_.path();
    // Floating windows keep the size the program asks for, with no border around the surface.
    QFile config(dir + QStringLiteral("/config"));
    if (!config.open(QIODevice::WriteOnly)) {
        error_ = config.errorString();
        return;
    }
    config.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 scale %3\n"
                                "xwayland disable\n"
                                "default_border none\n"
                                "default_floating_border none\n"
                                "for_window [title=\".*\"] floating enable, border none\n")
                     .arg(output.width())
                     .arg(output.height())
                     .arg(scale)
                     .toUtf8());
    config.close();

    QStringList command{QStringLiteral("sway"), QStringLiteral("-c"), config.fileName()};
    // sway will not run as root: then it runs as nobody, in a runtime directory nobody owns.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        // chown returns 0 on success, so any other value ends the setup. Both are handed over
        // because sway, as nobody, reads the config and creates its sockets in the directory.
        if (!nobody || chown(QFile::encodeName(dir).constData(), nobody->pw_uid, nobody->pw_gid) ||
            chown(QFile::encodeName(config.fileName()).constData(), nobody->pw_uid,
                  nobody->pw_gid)) {
            error_ = QStringLiteral("cannot hand the runtime directory to nobody");
            return;
        }
        // setpriv replaces itself with sway after changing the ids, so sway_ stays the
        // compositor's own process and terminate() reaches it directly.
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")} +
                  command;
    }
    // An XDG runtime directory must be accessible to its owner alone. Root may still set the mode
    // after giving the directory away.
    chmod(QFile::encodeName(dir).constData(), 0700);

    // Starts empty, so no display or session variable of the host reaches sway. The headless
    // backend needs no screen, pixman draws without a GPU, and the libinput setting lets sway
    // start with no input device.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    sway_.setProcessEnvironment(env);
    sway_.setProcessChannelMode(QProcess::MergedChannels);
    // start() takes the list by reference, so it sees the list without the program's name
    // whichever argument is evaluated first.
    sway_.start(command.takeFirst(), command);
    if (!sway_.waitForStarted(10000)) {
        error_ = QStringLiteral("sway did not start: ") + sway_.errorString();
        return;
    }
    // Ready once both its Wayland socket and its IPC socket exist.
    QDeadlineTimer deadline(30000);
    // Also ends when sway exits early; both that and the timeout fall through to the error below,
    // with sway's merged output.
    while (!deadline.hasExpired() && sway_.state() == QProcess::Running) {
        const QDir runtime(dir);
        // wayland-N, not its wayland-N.lock
        const QStringList wayland = runtime.entryList(
            {QStringLiteral("wayland-?"), QStringLiteral("wayland-??")}, QDir::System);
        // QDir::System is what makes entryList() return sockets, which are neither regular files
        // nor directories.
        const QStringList ipc = runtime.entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
        if (!wayland.isEmpty() && !ipc.isEmpty()) {
            // Set before the query because swaymsg() reads it. A socket file can exist before sway
            // answers on it, so a successful request decides, not the file alone.
            ipcSocket_ = runtime.filePath(ipc.first());
            if (swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")}).status == 0) {
                socket_ = wayland.first();
                return;
            }
        }
        // Serves as the pause between looks, and lets QProcess notice an exit without an event
        // loop, which keeps state() in the loop condition current.
        sway_.waitForFinished(20);
    }
    error_ = QStringLiteral("sway did not come up: ") + QString::fromLocal8Bit(sway_.readAll());
}

WaylandSession::~WaylandSession()
{
    // After a constructor that gave up before starting sway there is nothing to end. Otherwise
    // sway gets 10 seconds to finish by itself before it is killed.
    if (sway_.state() != QProcess::NotRunning) {
        sway_.terminate();
        if (!sway_.waitForFinished(10000)) {
            sway_.kill();
            sway_.waitForFinished(10000);
        }
    }
}

QProcessEnvironment WaylandSession::environment() const
{
    QProcessEnvironment env = environmentWithoutDisplay();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return env;
}

CommandResult WaylandSession::swaymsg(const QStringList &arguments)
{
    return runCommand(QStringLiteral("swaymsg"),
                      QStringList{QStringLiteral("-s"), ipcSocket_} + arguments,
                      QProcessEnvironment::systemEnvironment(), QString(), 30000);
}

CommandResult WaylandSession::command(const QString &command)
{
    return swaymsg({command});
}

namespace {
// Searches depth first and stops at the first match: once found->found is set, the calls still to
// come for siblings return at once. With two windows of the same title, the earlier one in the
// tree wins.
void searchTree(const QJsonObject &node, const QString &title, WaylandSession::Window *found)
{
    if (found->found)
        return;
    // The ending accepts "con" and "floating_con" but not "workspace" or "output", whose names
    // could equal the title too.
    if (node.value(QStringLiteral("name")).toString() == title &&
        node.value(QStringLiteral("type")).toString().endsWith(QStringLiteral("con"))) {
        const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
        const QJsonObject window = node.value(QStringLiteral("window_rect")).toObject();
        found->found = true;
        found->appId = node.value(QStringLiteral("app_id")).toString();
        found->shell = node.value(QStringLiteral("shell")).toString();
        // window_rect is relative to the container's rect, so the origins add up while the size is
        // window_rect's own. A rect at 100,50 with a window_rect of 2,20 268x268 gives content at
        // 102,70, sized 268 x 268.
        found->content = QRect(
            rect.value(QStringLiteral("x")).toInt() + window.value(QStringLiteral("x")).toInt(),
            rect.value(QStringLiteral("y")).toInt() + window.value(QStringLiteral("y")).toInt(),
            window.value(QStringLiteral("width")).toInt(),
            window.value(QStringLiteral("height")).toInt());
        return;
    }
    // Both lists are needed: the config makes windows float, and sway keeps floating containers
    // apart from the tiled ones.
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            searchTree(child.toObject(), title, found);
}
} // namespace

WaylandSession::Window WaylandSession::findWindow(const QString &title)
{
    Window window;
    const CommandResult tree = swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")});
    // A failed request leaves `found` false, just as a missing window does, so a caller can simply
    // ask again while waiting for one.
    if (tree.status == 0)
        searchTree(QJsonDocument::fromJson(tree.output.toUtf8()).object(), title, &window);
    return window;
}

QImage WaylandSession::grab(const QRect &logical)
{
    const QString file = runtimeDir_.filePath(QStringLiteral("grab.png"));
    // Every grab uses the same file name, so the earlier image goes first and cannot be taken for
    // this one.
    QFile::remove(file);
    const CommandResult grim = runCommand(QStringLiteral("grim"),
                                          {QStringLiteral("-g"),
                                           QStringLiteral("%1,%2 %3x%4")
                                               .arg(logical.x())
                                               .arg(logical.y())
                                               .arg(logical.width())
                                               .arg(logical.height()),
                                           file},
                                          environment(), QString(), 30000);
    if (grim.status != 0)
        return {};
    // One fixed format without alpha, whatever the PNG held, lets callers compare pixels directly.
    // A failed grim gives a null image instead.
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}
