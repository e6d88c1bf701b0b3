#pragma once

// A brand-new minimal Debian root, unpacked from the tarball tests/support/debian-root keeps in the
// cache, in which commands run chrooted (tests/support/in-debian-root) with a clean environment,
// as a user's shell would run them; a root of another architecture runs them through qemu
// (tests/support/with-qemu-binfmt).

#include "command.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class DebianRoot
{
public:
    // Makes the tarball when missing and unpacks it. `architecture` empty: this machine's.
    DebianRoot(const QString &suite, const QString &architecture = QString());

    // This machine's Debian release, by codename, from /etc/os-release; empty where it has none.
    static QString machineSuite();
    // The stable release that followed this machine's, by the machine's distro-info data; empty
    // when none has been released yet. A package built here is for this machine's release and
    // those after it (its dependencies carry this release's package names).
    static QString nextStableSuite();

    bool isValid() const { return error_.isEmpty(); }
    // Why there is no root: the script's output, or what this machine lacks (see unavailable()).
    QString errorText() const { return error_; }
    // Whether the machine cannot run such a root at all (no binfmt_misc for qemu), rather than a
    // failure to make it: the tests skip then, saying why.
    bool unavailable() const { return unavailable_; }

    // The path on the host of a path inside the root.
    QString hostPath(const QString &inside) const;

    // The program and arguments that run `command` inside the root, with only a default PATH, HOME
    // and `environment` ("NAME=value") set.
    QString program() const;
    QStringList arguments(const QStringList &environment, const QStringList &command) const;

    CommandResult run(const QStringList &environment, const QStringList &command) const;

    // Installs the Debian package `deb` (a file on the host) as a user does: apt-get update, then
    // apt-get install of the file, which pulls its dependencies from the archive. The result is
    // that of the first step that failed, or of the install.
    CommandResult installPackage(const QString &deb) const;

private:
    QString architecture_;
    QTemporaryDir folder_;
    QString error_;
    bool unavailable_ = false;
};

// Starts `litcube` from PATH inside `root`, as a user of the installed package starts it, on a
// private X server and with `environment` ("NAME=value") set too, and checks it as the built
// program is checked: 268 × 268, the frame against the model, and close → exit status 0. A failed
// check fails the calling test function, which should end after this call.
void expectInstalledProgramDraws(const DebianRoot &root, const QStringList &environment = {});
