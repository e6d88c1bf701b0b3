/*
 * Unpacks a Debian root into a temporary folder and runs commands inside it through helper
 * scripts. The constructor obtains the tarball and extracts it, leaving the reason in error_ when
 * a step fails, so isValid should be checked before anything is run. program and arguments
 * together form one command line, which run executes and which a caller can also hand to CubeApp.
 * installPackage builds on run, and the drawing check expects the package to be installed already.
 */
#include "debianroot.h"

#include "apptest.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
QString support(const char *name)
{
    return QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}
// with-qemu-binfmt's and debian-root's exit status where qemu cannot be registered here.
constexpr int qemuUnavailable = 4;
} // namespace

QString DebianRoot::machineSuite()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The multiline option lets ^ match at the start of any line, not just of the file. Without a
    // match captured(1) is empty, which callers see as no release.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^VERSION_CODENAME=\"?([a-z]+)"),
                           QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(file.readAll()));
    return match.captured(1);
}

QString DebianRoot::nextStableSuite()
{
    // Lines of version, codename, series, created, release, ...
    QFile file(QStringLiteral("/usr/share/distro-info/debian.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QString own = machineSuite();
    // Stops one short of the end because the answer is read from the line after the match.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].section(QLatin1Char(','), 2, 2) != own)
            continue;
        const QStringList next = lines[i + 1].split(QLatin1Char(','));
        // Field 4 is the release date. A missing, unreadable or future date gives an empty result,
        // and no later line is tried.
        const QDate released = next.size() > 4 ? QDate::fromString(next[4], Qt::ISODate) : QDate();
        return released.isValid() && released <= QDate::currentDate() ? next[2] : QString();
    }
    return {};
}

DebianRoot::DebianRoot(const QString &suite, const QString &architecture)
    : architecture_(architecture)
{
    QStringList arguments{suite};
    if (!architecture.isEmpty())
        arguments << architecture;
    const CommandResult tarball = runCommand(support("debian-root"), arguments);
    if (tarball.status != 0) {
        // An unavailable root is also invalid, since error_ is set as well; tests that want to
        // skip must ask unavailable() first.
        unavailable_ = tarball.status == qemuUnavailable;
        error_ = tarball.output.trimmed();
        return;
    }
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the root");
        return;
    }
    // The script's last line of output is taken as the tarball's path, so it must print nothing
    // after it.
    const CommandResult unpack =
        runCommand(QStringLiteral("tar"), {QStringLiteral("-C"), folder_.path(),
                                           QStringLiteral("-xf"), tarball.lastLine()});
    if (unpack.status != 0)
        error_ = unpack.output;
}

QString DebianRoot::hostPath(const QString &inside) const
{
    // The "./" makes an absolute path relative: "/tmp/a.deb" becomes "tmp/a.deb" and lands under
    // the folder. Without it filePath would return "/tmp/a.deb" unchanged, a file of the host.
    return QDir(folder_.path()).filePath(QDir::cleanPath(QStringLiteral("./") + inside));
}

QString DebianRoot::program() const
{
    return architecture_.isEmpty() ? support("in-debian-root") : support("with-qemu-binfmt");
}

QStringList DebianRoot::arguments(const QStringList &environment, const QStringList &command) const
{
    QStringList arguments;
    // Must match program(): for another architecture that is with-qemu-binfmt, which takes the
    // architecture and then the in-debian-root command to run.
    if (!architecture_.isEmpty())
        arguments << architecture_ << support("in-debian-root");
    // env -i clears what was inherited. The caller's variables come after these defaults, so a
    // PATH or HOME given there wins.
    arguments << folder_.path() << QStringLiteral("/usr/bin/env") << QStringLiteral("-i")
              << QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
              << QStringLiteral("HOME=/root");
    return arguments + environment + command;
}

CommandResult DebianRoot::run(const QStringList &environment, const QStringList &command) const
{
    return runCommand(program(), arguments(environment, command));
}

CommandResult DebianRoot::installPackage(const QString &deb) const
{
    const QString inside = QStringLiteral("/tmp/") + QFileInfo(deb).fileName();
    // QFile::copy refuses to overwrite, so a copy left by an earlier install has to go first.
    QFile::remove(hostPath(inside));
    if (!QFile::copy(deb, hostPath(inside)))
        return {-1, QStringLiteral("cannot copy ") + deb + QStringLiteral(" into the root")};
    CommandResult result = run({}, {QStringLiteral("apt-get"), QStringLiteral("update")});
    // The download cache is shared by every root of the release and architecture (in-debian-root),
    // and apt gives up at once on its lock: one install at a time into those, waiting on a lock of
    // the project's own.
    if (result.status == 0)
        result = run(
            {QStringLiteral("DEBIAN_FRONTEND=noninteractive")},
            {QStringLiteral("flock"), QStringLiteral("/var/cache/apt/archives/litcube.lock"),
             QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"), inside});
    // A failure's cause is in the last lines of apt's long output (a test's message is cut short).
    if (result.status != 0) {
        // Keeps the last 12 pieces; shorter output stays whole, as qMax stops the start index
        // going below 0.
        const QStringList lines = result.output.split(QLatin1Char('\n'));
        result.output = lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'));
    }
    return result;
}

void expectInstalledProgramDraws(const DebianRoot &root, const QStringList &environment)
{
    // Declared before the app, so on leaving the function the program is ended before its display
    // goes away.
    XServer server;
    CONNECT_TO_SERVER(server, x);
    // DISPLAY has to travel in the arguments: the process environment given here stops at env -i
    // and does not reach litcube.
    CubeApp app(
        QProcessEnvironment::systemEnvironment(),
        root.arguments(QStringList{QStringLiteral("DISPLAY=") + server.display()} + environment,
                       {QStringLiteral("litcube")}),
        root.program());
    OPEN_WINDOW(app, x, window);
    QCOMPARE(x.clientSize(window), QSize(268, 268));
    EXPECT_CORRECT_FRAME(app, x, window);
    CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
}
