#include "debianroot.h"

#include <QDir>

namespace {
QString support(const char *name)
{
    return QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}
// with-qemu-binfmt's and debian-root's exit status where qemu cannot be registered here.
constexpr int qemuUnavailable = 4;
} // namespace

DebianRoot::DebianRoot(const QString &suite, const QString &architecture)
    : architecture_(architecture)
{
    QStringList arguments{suite};
    if (!architecture.isEmpty())
        arguments << architecture;
    const CommandResult tarball = runCommand(support("debian-root"), arguments);
    if (tarball.status != 0) {
        unavailable_ = tarball.status == qemuUnavailable;
        error_ = tarball.output.trimmed();
        return;
    }
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the root");
        return;
    }
    const CommandResult unpack =
        runCommand(QStringLiteral("tar"), {QStringLiteral("-C"), folder_.path(),
                                           QStringLiteral("-xf"), tarball.lastLine()});
    if (unpack.status != 0)
        error_ = unpack.output;
}

QString DebianRoot::hostPath(const QString &inside) const
{
    return QDir(folder_.path()).filePath(QDir::cleanPath(QStringLiteral("./") + inside));
}

QString DebianRoot::program() const
{
    return architecture_.isEmpty() ? support("in-debian-root") : support("with-qemu-binfmt");
}

QStringList DebianRoot::arguments(const QStringList &environment, const QStringList &command) const
{
    QStringList arguments;
    if (!architecture_.isEmpty())
        arguments << architecture_ << support("in-debian-root");
    arguments << folder_.path() << QStringLiteral("/usr/bin/env") << QStringLiteral("-i")
              << QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
              << QStringLiteral("HOME=/root");
    return arguments + environment + command;
}

CommandResult DebianRoot::run(const QStringList &environment, const QStringList &command) const
{
    return runCommand(program(), arguments(environment, command));
}
