/*
 * Reads what the release tests compare against: the size limit set by the notice file, a file's
 * digest, and the commit that git or an SBOM names. The git helpers build on ownGitCheckout, which
 * cloneProject and headCommit call first, so neither takes an enclosing repository's history for
 * the project's. Failures come back as values (empty, false, 0 or a non-zero status), leaving the
 * caller to check them.
 */
#include "release.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

QString windowsReleaseName()
{
    return QStringLiteral("litcube-%1-windows-x64").arg(QStringLiteral(LITCUBE_VERSION));
}

const QStringList &windowsRuntimeDlls()
{
    static const QStringList dlls{QStringLiteral("libstdc++-6.dll"),
                                  QStringLiteral("libgcc_s_seh-1.dll"),
                                  QStringLiteral("libwinpthread-1.dll")};
    return dlls;
}

qint64 windowsDownloadLimit(const QString &root, QString *why)
{
    QFile file(root + QStringLiteral("/THIRD-PARTY-NOTICES.txt"));
    // An unreadable notice becomes an empty string, so nothing matches below and the 32 MiB limit
    // applies.
    const QString notices =
        file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const QRegularExpressionMatch llvm =
        QRegularExpression(QStringLiteral("LLVM (\\d+)\\.\\d+\\.\\d+, built from")).match(notices);
    // Only the major version counts: "LLVM 16.0.6, built from" captures 16 and takes this branch,
    // while 19.1.7 falls through to 32 MiB. `why` is written on every path and, unlike `outer`
    // below, must not be null.
    if (llvm.hasMatch() && llvm.captured(1).toInt() <= 16) {
        *why = QStringLiteral("LLVM %1 has the legacy pass manager").arg(llvm.captured(1));
        if (notices.contains(QStringLiteral("legacy-pass-manager.patch")))
            return 18 * 1024 * 1024;
        // The patch did not apply: no size passes.
        *why += QStringLiteral(", but the notice names no legacy-pass-manager.patch");
        return 0;
    }
    *why = llvm.hasMatch() ? QStringLiteral("LLVM %1").arg(llvm.captured(1))
                           : QStringLiteral("no LLVM named in the notice");
    return 32 * 1024 * 1024;
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the open device, so the file is not loaded whole. An empty file still gives 64
    // hex digits, which keeps it distinct from the empty result for a failed open.
    hash.addData(&file);
    return hash.result().toHex();
}

bool ownGitCheckout(const QString &folder, QString *outer)
{
    const CommandResult top = runCommand(QStringLiteral("git"),
                                         {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"),
                                          QStringLiteral("--show-toplevel")});
    if (top.status != 0)
        return false;
    const QString topPath = top.lastLine().trimmed();
    // Canonical paths resolve symbolic links and "..", so two spellings of one folder compare
    // equal.
    if (QFileInfo(topPath).canonicalFilePath() == QFileInfo(folder).canonicalFilePath())
        return true;
    if (outer)
        *outer = topPath;
    return false;
}

CommandResult cloneProject(const QString &folder)
{
    QString outer;
    // `outer` stays empty when git itself failed, and the message then leaves out the bracketed
    // part.
    if (!ownGitCheckout(QStringLiteral(PROJECT_SOURCE_DIR), &outer))
        return {-1, QStringLiteral(PROJECT_SOURCE_DIR " is not a git clone of its own%1")
                        .arg(outer.isEmpty()
                                 ? QString()
                                 : QStringLiteral(" (it is inside ") + outer + QLatin1Char(')'))};
    return runCommand(QStringLiteral("git"), {QStringLiteral("clone"), QStringLiteral("--quiet"),
                                              QStringLiteral(PROJECT_SOURCE_DIR), folder});
}

QString headCommit()
{
    if (!ownGitCheckout(QStringLiteral(PROJECT_SOURCE_DIR)))
        return {};
    const CommandResult head =
        runCommand(QStringLiteral("git"), {QStringLiteral("-C"), QStringLiteral(PROJECT_SOURCE_DIR),
                                           QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    return head.status == 0 ? head.lastLine().trimmed() : QString();
}

QString sbomCommit(const QJsonObject &bom)
{
    // A missing key or an empty array yields an undefined value, which converts to an empty
    // object, so any gap along the path ends in an empty string.
    return bom.value(QLatin1String("metadata"))
        .toObject()
        .value(QLatin1String("component"))
        .toObject()
        .value(QLatin1String("pedigree"))
        .toObject()
        .value(QLatin1String("commits"))
        .toArray()
        .first()
        .toObject()
        .value(QLatin1String("uid"))
        .toString();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
