#pragma once

// What the tests of the release files share: the release's name, a file's digest, and a fresh
// clone of the committed HEAD to make release files in.

#include "command.h"

#include <QByteArray>
#include <QString>

// litcube-<version>-windows-x64, the Windows release's folder and file name.
QString windowsReleaseName();

// The SHA-256 of a file's bytes, in hex; empty when it cannot be read.
QByteArray sha256(const QString &path);

// Clones the project's committed HEAD (changes not yet committed are not in it) into `folder`.
CommandResult cloneProject(const QString &folder);
