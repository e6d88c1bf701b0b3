#include "release.h"

#include <QCryptographicHash>
#include <QFile>

QString windowsReleaseName()
{
    return QStringLiteral("litcube-%1-windows-x64").arg(QStringLiteral(LITCUBE_VERSION));
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

CommandResult cloneProject(const QString &folder)
{
    return runCommand(QStringLiteral("git"), {QStringLiteral("clone"), QStringLiteral("--quiet"),
                                              QStringLiteral(PROJECT_SOURCE_DIR), folder});
}
