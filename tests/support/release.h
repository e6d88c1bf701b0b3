#pragma once

// What the tests of the release files share: making the release, the release's name, a file's
// digest, writing a fixture file, and a fresh clone of the committed HEAD to make release files
// in.

#include "command.h"
#include "verify.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// litcube-<version>-windows-x64, the Windows release's folder and file name.
QString windowsReleaseName();

// The compiler's runtime DLLs the Windows release carries as Debian ships them (stripped): the
// only images in it this project does not compile.
const QStringList &windowsRuntimeDlls();

// The most the Windows zip and installer may each be, in bytes, for the release folder `root`:
// 18 MiB, where Mesa links LLVM's legacy pass manager; that needs LLVM 16 or older (the notice
// names the LLVM built), and Mesa's patch for it must then be applied (the notice says so: a patch
// that no longer applies makes the limit fail). A later LLVM has none: 32 MiB. Sets `why` to
// what the limit is for.
qint64 windowsDownloadLimit(const QString &root, QString *why);

// The SHA-256 of a file's bytes, in hex; empty when it cannot be read.
QByteArray sha256(const QString &path);

// Writes `bytes` to the file `path` (replaced); whether all of them were written.
bool writeFile(const QString &path, const QByteArray &bytes);

// Whether `folder` is the top of a git work tree of its own (a clone, a worktree or a submodule);
// false outside git and for a folder inside another repository, whose history is not the
// project's. Sets `outer`, where given, to the repository `folder` is inside.
bool ownGitCheckout(const QString &folder, QString *outer = nullptr);

// The commit this checkout has checked out (its HEAD), in hex; empty where git cannot say, or
// where the source tree is not a checkout of its own (ownGitCheckout).
QString headCommit();

// The commit an SBOM's top component (the program) names as the one it was built from.
QString sbomCommit(const QJsonObject &bom);

// Clones the project's committed HEAD (changes not yet committed are not in it) into `folder`;
// fails, saying why, where the source tree is not a checkout of its own (ownGitCheckout).
CommandResult cloneProject(const QString &folder);

// In a test function: makes a release from this checkout with scripts/SCRIPT --if-cached (SCRIPT
// a string literal: "windows" or "web") into the CommandResult `made`. Skips the test where a
// cached build that the release is made with is not built yet (the script's status 3), with the
// script's words and what builds it, and fails where the script failed.
#define MAKE_RELEASE_OR_SKIP(made, script)                                                         \
    const CommandResult made = runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/" script),   \
                                          {QStringLiteral("--if-cached")});                        \
    if (made.status == 3)                                                                          \
        QSKIP(qPrintable(made.output.trimmed() +                                                   \
                         QStringLiteral(" (scripts/" script " builds all it needs)")));            \
    CUBE_VERIFY2(made.status == 0, qPrintable(made.output))
