// The program as a Linux user installs it: `cmake --install` into a prefix, and the Debian
// package that scripts/deb makes, checked with lintian and installed with apt into a brand-new
// minimal Debian 12 root, where `litcube` from PATH must open its window.

#include "apptest.h"
#include "command.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString desktopEntry = QStringLiteral("share/applications/litcube.desktop");
const QString icon = QStringLiteral("share/icons/hicolor/scalable/apps/litcube.svg");

QString cacheDir()
{
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    return (xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : xdg) +
           QStringLiteral("/litcube");
}
} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir prefix;
    QString package; // the .deb made by scripts/deb

private slots:
    void initTestCase()
    {
        QVERIFY(prefix.isValid());
        const CommandResult install = runCommand(
            QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(CUBE_BINARY_DIR),
                                      QStringLiteral("--prefix"), prefix.path()});
        QVERIFY2(install.status == 0, qPrintable(install.output));

        const CommandResult deb =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/deb"), QStringList());
        QVERIFY2(deb.status == 0, qPrintable(deb.output));
        package = deb.lastLine();
        QVERIFY2(package.endsWith(QStringLiteral("/litcube_" LITCUBE_VERSION "_amd64.deb")),
                 qPrintable(package));
    }

    void installTreeHasProgramEntryAndIcon()
    {
        QVERIFY(QFileInfo(prefix.filePath(QStringLiteral("bin/litcube"))).isExecutable());
        const QString entry = prefix.filePath(desktopEntry);
        const CommandResult validate = runCommand(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.status == 0 && validate.output.trimmed().isEmpty(),
                 qPrintable(validate.output));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Started by name from PATH, with the icon of the same name as the entry and the app id.
        QVERIFY(text.contains(QStringLiteral("\nExec=litcube\n")));
        QVERIFY(text.contains(QStringLiteral("\nIcon=litcube\n")));
        QFile svg(prefix.filePath(icon));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
    }

    void installedProgramBehavesAsBuilt()
    {
        XServer server;
        CONNECT_TO_SERVER(server, x);
        CubeApp app(server.environment(), {}, prefix.filePath(QStringLiteral("bin/litcube")));
        OPEN_WINDOW(app, x, window);
        QCOMPARE(x.clientSize(window), QSize(268, 268));
        EXPECT_CORRECT_FRAME(app, x, window);
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void packageHoldsTheInstallTreeUnderUsr()
    {
        const CommandResult contents =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), package});
        QCOMPARE(contents.status, 0);
        QStringList files;
        const QRegularExpression line(QStringLiteral("^-\\S+ \\S+\\s+\\d+ \\S+ \\S+ \\./(\\S+)$"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(contents.output); it.hasNext();)
            files << it.next().captured(1);
        files.sort();
        QCOMPARE(files, (QStringList{QStringLiteral("usr/bin/litcube"),
                                     QStringLiteral("usr/") + desktopEntry,
                                     QStringLiteral("usr/share/doc/litcube/changelog.gz"),
                                     QStringLiteral("usr/share/doc/litcube/copyright"),
                                     QStringLiteral("usr/") + icon,
                                     QStringLiteral("usr/share/man/man1/litcube.1.gz")}));
        // Dependencies worked out from the binary, not written by hand.
        const CommandResult depends =
            runCommand(QStringLiteral("dpkg-deb"),
                       {QStringLiteral("--field"), package, QStringLiteral("Depends")});
        for (const char *library : {"libc6", "libqt5core5a", "libqt5gui5", "libqt5widgets5"})
            QVERIFY2(depends.output.contains(QLatin1String(library)), qPrintable(depends.output));
    }

    void lintianFindsNoErrors()
    {
        const CommandResult lintian =
            runCommand(QStringLiteral("lintian"),
                       {QStringLiteral("--fail-on"), QStringLiteral("error"), package});
        QVERIFY2(lintian.status == 0, qPrintable(lintian.output));
        QVERIFY2(!lintian.output.contains(QRegularExpression(QStringLiteral("^E: "),
                                                             QRegularExpression::MultilineOption)),
                 qPrintable(lintian.output));
    }

    void installsWithAptIntoFreshDebianAndRuns()
    {
        const CommandResult tarball =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/debian-root"), QStringList());
        QVERIFY2(tarball.status == 0, qPrintable(tarball.output));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const CommandResult unpack =
            runCommand(QStringLiteral("tar"), {QStringLiteral("-C"), root.path(),
                                               QStringLiteral("-xf"), tarball.lastLine()});
        QVERIFY2(unpack.status == 0, qPrintable(unpack.output));
        QVERIFY(QFile::copy(package, root.filePath(QStringLiteral("tmp/litcube.deb"))));

        // Inside the root: apt as a user runs it, then the program by name from PATH.
        const QString archives = cacheDir() + QStringLiteral("/apt-archives-bookworm");
        auto inRoot = [&](const QStringList &environment, const QStringList &command) {
            return QStringList{root.path(),
                               archives,
                               QStringLiteral("/usr/bin/env"),
                               QStringLiteral("-i"),
                               QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:"
                                              "/usr/bin:/sbin:/bin"),
                               QStringLiteral("HOME=/root")} +
                   environment + command;
        };
        const QString helper = QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/in-debian-root");
        const CommandResult update =
            runCommand(helper, inRoot({}, {QStringLiteral("apt-get"), QStringLiteral("update")}));
        QVERIFY2(update.status == 0, qPrintable(update.output));
        const CommandResult install =
            runCommand(helper, inRoot({QStringLiteral("DEBIAN_FRONTEND=noninteractive")},
                                      {QStringLiteral("apt-get"), QStringLiteral("install"),
                                       QStringLiteral("-y"), QStringLiteral("/tmp/litcube.deb")}));
        QVERIFY2(install.status == 0, qPrintable(install.output));

        XServer server;
        CONNECT_TO_SERVER(server, x);
        CubeApp app(
            QProcessEnvironment::systemEnvironment(),
            inRoot({QStringLiteral("DISPLAY=") + server.display()}, {QStringLiteral("litcube")}),
            helper);
        OPEN_WINDOW(app, x, window);
        QCOMPARE(x.clientSize(window), QSize(268, 268));
        EXPECT_CORRECT_FRAME(app, x, window);
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
