// Installing a later build over an earlier one replaces it, as a user who installed last week's
// build meets it. Three builds, each from a clone of the project: the last release before every
// build had a number of its own (f21a371, all "1.0"), the committed HEAD (1.0.N) and a commit made
// on top of it (1.0.N+1). Under Wine's msiexec, in one prefix: 1.0, then 1.0.N, then 1.0.N+1 are
// major upgrades (one Apps entry, of the installed version, the newer litcube.exe installed, the
// Start menu entry there), 1.0.N over 1.0.N+1 is refused and changes nothing, and repairing
// 1.0.N+1 (every file installed again) brings back a deleted file. With apt, in a fresh Debian
// root: 1.0, then 1.0.N, then 1.0.N+1 upgrade (dpkg's version, the newer /usr/bin/litcube), a
// downgrade is not made without being asked for, and `apt-get install --reinstall` installs the
// same build again.
// The 1.0 installer is made as f21a371 made it, by its own packaging/windows/msi, but over
// stand-ins of its release's files rather than a second Qt, LLVM and Mesa for Windows built from
// its own scripts: its File table records names and sizes and no versions (wixl writes none), so
// nothing Windows Installer decides depends on the files' contents; no byte of them is run here.
// Its package is f21a371's own scripts/deb's.

#include "command.h"
#include "debianroot.h"
#include "release.h"
#include "verify.h"
#include "wineprefix.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The last commit whose releases were all "1.0", and the files of its Windows release (its
// scripts/windows), which the installer made from them holds.
const QString lastUnnumbered = QStringLiteral("f21a371");
const char *const lastUnnumberedFiles[] = {"LICENSE.Qt.GPL3.txt",
                                           "LICENSE.Qt.LGPL3.txt",
                                           "LICENSE.txt",
                                           "Qt5Core.dll",
                                           "Qt5Gui.dll",
                                           "Qt5Widgets.dll",
                                           "THIRD-PARTY-NOTICES.txt",
                                           "libgallium_wgl.dll",
                                           "libgcc_s_seh-1.dll",
                                           "libstdc++-6.dll",
                                           "libwinpthread-1.dll",
                                           "litcube.exe",
                                           "opengl32sw.dll",
                                           "platforms/qwindows.dll"};
const QString uninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString installFolder = QStringLiteral("Program Files/Lit Cube");

// A build: its version, its installer and package, and the SHA-256 of the litcube.exe its
// installer holds.
struct Build
{
    QString version;
    QString msi;
    QByteArray exeDigest;
    QString deb;
};

// The value of a git command in `folder`, or an empty string.
QString git(const QString &folder, const QStringList &arguments)
{
    const CommandResult result =
        runCommand(QStringLiteral("git"), QStringList{QStringLiteral("-C"), folder} + arguments);
    return result.status == 0 ? result.lastLine().trimmed() : QString();
}

// The bytes of `member` (a path in the archive) of the zip or .deb `archive`, by its SHA-256.
QByteArray memberDigest(const QString &archive, const QString &member)
{
    const QString command =
        archive.endsWith(QLatin1String(".deb"))
            ? QStringLiteral("dpkg-deb --fsys-tarfile \"$0\" | tar -xO \"./$1\" | sha256sum")
            : QStringLiteral("unzip -p \"$0\" \"$1\" | sha256sum");
    const CommandResult result =
        runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), command, archive, member});
    return result.status == 0 ? result.output.left(64).toLatin1() : QByteArray();
}
} // namespace

class TestUpgrade : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QList<Build> builds; // 1.0, 1.0.N, 1.0.N+1
    std::unique_ptr<WinePrefix> wine;
    QTemporaryDir home;

    // Makes the Windows release and the Debian package in the clone `folder`; false (with the
    // test failed or skipped) where they could not be made.
    bool make(const QString &folder, Build *build)
    {
        const CommandResult windows = runCommand(folder + QStringLiteral("/scripts/windows"),
                                                 {QStringLiteral("--if-cached")});
        if (windows.status == 3) {
            QTest::qSkip(qPrintable(windows.output.trimmed() +
                                    QStringLiteral(" (scripts/windows builds all it needs)")),
                         __FILE__, __LINE__);
            return false;
        }
        const QStringList lines = windows.output.trimmed().split(QLatin1Char('\n'));
        if (windows.status != 0 || lines.size() < 2) {
            QTest::qFail(qPrintable(windows.output.right(3000)), __FILE__, __LINE__);
            return false;
        }
        build->msi = lines[lines.size() - 2].trimmed();
        build->version = QRegularExpression(QStringLiteral("litcube-([0-9.]+)-windows-x64\\.msi$"))
                             .match(build->msi)
                             .captured(1);
        build->exeDigest =
            memberDigest(lines.last().trimmed(),
                         QStringLiteral("litcube-%1-windows-x64/litcube.exe").arg(build->version));
        return makePackage(folder, build);
    }

    // The Debian package, by the clone `folder`'s own scripts/deb.
    bool makePackage(const QString &folder, Build *build)
    {
        const CommandResult deb = runCommand(folder + QStringLiteral("/scripts/deb"), {});
        if (deb.status != 0) {
            QTest::qFail(qPrintable(deb.output.right(3000)), __FILE__, __LINE__);
            return false;
        }
        build->deb = deb.lastLine().trimmed();
        return true;
    }

    // The last unnumbered release, in its clone `folder`: the installer by its own
    // packaging/windows/msi over a folder of stand-ins for its release's files (see above), with
    // its version and its commit's time as its scripts/windows gave them; its package by its own
    // scripts/deb.
    bool makeLastUnnumbered(const QString &folder, Build *build)
    {
        QFile cmakeLists(folder + QStringLiteral("/CMakeLists.txt"));
        if (!cmakeLists.open(QIODevice::ReadOnly)) {
            QTest::qFail("no CMakeLists.txt in the clone", __FILE__, __LINE__);
            return false;
        }
        build->version = QRegularExpression(QStringLiteral("project\\(LitCube VERSION ([0-9.]+)"))
                             .match(QString::fromUtf8(cmakeLists.readAll()))
                             .captured(1);
        const QString made = folder + QStringLiteral("/build-windows");
        const QString stage =
            made + QStringLiteral("/release/litcube-%1-windows-x64").arg(build->version);
        for (const char *file : lastUnnumberedFiles) {
            const QString path = stage + QLatin1Char('/') + QLatin1String(file);
            if (!QDir().mkpath(QFileInfo(path).path()) ||
                !writeFile(path, QByteArrayLiteral("A stand-in for ") + file +
                                     QByteArrayLiteral(" of the release of ") +
                                     lastUnnumbered.toLatin1() + '\n')) {
                QTest::qFail(qPrintable(QStringLiteral("cannot write ") + path), __FILE__,
                             __LINE__);
                return false;
            }
        }
        build->exeDigest = sha256(stage + QStringLiteral("/litcube.exe"));
        // Its icon, as its build made it from its own drawing (one size is enough here).
        const QString png = made + QStringLiteral("/litcube-32.png");
        const QString ico = made + QStringLiteral("/litcube.ico");
        build->msi = made + QStringLiteral("/litcube-%1-windows-x64.msi").arg(build->version);
        const QString epoch = git(
            folder, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%ct")});
        for (const auto &[program, arguments] :
             std::initializer_list<std::pair<QString, QStringList>>{
                 {QStringLiteral("rsvg-convert"),
                  {QStringLiteral("-w"), QStringLiteral("32"), QStringLiteral("-h"),
                   QStringLiteral("32"), folder + QStringLiteral("/packaging/litcube.svg"),
                   QStringLiteral("-o"), png}},
                 {QStringLiteral("icotool"),
                  {QStringLiteral("-c"), QStringLiteral("-o"), ico, png}},
                 {QStringLiteral("python3"),
                  {folder + QStringLiteral("/packaging/windows/msi"), stage, ico, build->version,
                   epoch, build->msi}}}) {
            const CommandResult step = runCommand(program, arguments);
            if (step.status != 0) {
                QTest::qFail(qPrintable(program + QStringLiteral(": ") + step.output.right(3000)),
                             __FILE__, __LINE__);
                return false;
            }
        }
        return makePackage(folder, build);
    }

    QString driveC() const
    {
        return wine->environment().value(QStringLiteral("WINEPREFIX")) +
               QStringLiteral("/drive_c/");
    }
    WinePrefix::Result msiexec(const QStringList &arguments) const
    {
        return wine->run(QStringList{QStringLiteral("msiexec"), QStringLiteral("/qn")} + arguments);
    }
    // The versions of the Apps entries (the Uninstall keys' DisplayVersion), one per product.
    QStringList appsEntries() const
    {
        const WinePrefix::Result query = wine->run(
            {QStringLiteral("reg"), QStringLiteral("query"), uninstallKey, QStringLiteral("/s")});
        QStringList versions;
        const QRegularExpression line(QStringLiteral("^\\s+DisplayVersion\\s+REG_SZ\\s+(\\S+)"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(query.output); it.hasNext();)
            versions << it.next().captured(1);
        return versions;
    }
    // What a user of the Windows install sees of `build`: one Apps entry, of its version, its
    // litcube.exe installed, and the Start menu entry.
    void expectInstalled(const Build &build)
    {
        QCOMPARE(appsEntries(), QStringList{build.version});
        const QString exe = driveC() + installFolder + QStringLiteral("/litcube.exe");
        QCOMPARE(sha256(exe), build.exeDigest);
        QDirIterator shortcuts(driveC() + QStringLiteral("users"), {QStringLiteral("Lit Cube.lnk")},
                               QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(shortcuts.hasNext());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid() && home.isValid());
        if (git(QStringLiteral(PROJECT_SOURCE_DIR),
                {QStringLiteral("rev-parse"), QStringLiteral("--is-shallow-repository")}) ==
            QLatin1String("true"))
            QSKIP("a shallow clone: its builds have no numbers (git fetch --unshallow)");
        const QString old = work.filePath(QStringLiteral("old"));
        const QString current = work.filePath(QStringLiteral("current"));
        const QString next = work.filePath(QStringLiteral("next"));
        for (const QString &folder : {old, current, next}) {
            const CommandResult clone = cloneProject(folder);
            CUBE_VERIFY2(clone.status == 0, qPrintable(clone.output));
        }
        const CommandResult checkout =
            runCommand(QStringLiteral("git"),
                       {QStringLiteral("-C"), old, QStringLiteral("checkout"), QStringLiteral("-q"),
                        QStringLiteral("--detach"), lastUnnumbered});
        CUBE_VERIFY2(checkout.status == 0, qPrintable(checkout.output));
        // A later commit, however small, is a later build.
        const CommandResult commit = runCommand(
            QStringLiteral("git"),
            {QStringLiteral("-C"), next, QStringLiteral("-c"), QStringLiteral("user.name=test"),
             QStringLiteral("-c"), QStringLiteral("user.email=test@example.org"),
             QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
             QStringLiteral("-m"), QStringLiteral("a later commit")});
        CUBE_VERIFY2(commit.status == 0, qPrintable(commit.output));
        // The numbered builds first: they skip where the Windows release is not cached yet, and
        // install the tools the installer is made with.
        for (const QString &folder : {current, next}) {
            Build build;
            if (!make(folder, &build))
                return;
            builds << build;
        }
        Build unnumbered;
        if (!makeLastUnnumbered(old, &unnumbered))
            return;
        builds.prepend(unnumbered);
        const int count = git(current, {QStringLiteral("rev-list"), QStringLiteral("--count"),
                                        QStringLiteral("HEAD")})
                              .toInt();
        QCOMPARE(builds[0].version, QStringLiteral("1.0"));
        QCOMPARE(builds[1].version, QStringLiteral("1.0.%1").arg(count));
        QCOMPARE(builds[2].version, QStringLiteral("1.0.%1").arg(count + 1));
        wine = std::make_unique<WinePrefix>(home.path());
        CUBE_VERIFY2(wine->isValid(), qPrintable(wine->errorText()));
    }

    // In order, in one prefix.
    void installerUpgradesEachEarlierBuild()
    {
        for (const Build &build : qAsConst(builds)) {
            const WinePrefix::Result install = msiexec({QStringLiteral("/i"), build.msi});
            CUBE_VERIFY2(install.status == 0, qPrintable(install.output.right(3000)));
            expectInstalled(build);
        }
    }

    void installerRefusesAnEarlierBuildOverALaterOne()
    {
        const WinePrefix::Result downgrade = msiexec({QStringLiteral("/i"), builds[1].msi});
        // 1603, of which a Linux exit status keeps the low byte; the message ("A newer version of
        // Lit Cube is already installed.") is the MSI's launch condition, which Wine does not show.
        CUBE_VERIFY2(downgrade.status == 1603 % 256, qPrintable(downgrade.output.right(3000)));
        expectInstalled(builds[2]);
    }

    void installerRepairsTheSameBuild()
    {
        const QString exe = driveC() + installFolder + QStringLiteral("/litcube.exe");
        QVERIFY(QFile::remove(exe));
        // Repair, as `msiexec /fa` and Apps' Repair ask for it: every file installed again. Wine's
        // msiexec answers /fa with a package with 1605 (unknown product) and with the product
        // code with 1, repairing nothing; the same request given as properties works.
        const WinePrefix::Result repair =
            msiexec({QStringLiteral("/i"), builds[2].msi, QStringLiteral("REINSTALL=ALL"),
                     QStringLiteral("REINSTALLMODE=amus")});
        CUBE_VERIFY2(repair.status == 0, qPrintable(repair.output.right(3000)));
        expectInstalled(builds[2]);
    }

    void aptUpgradesRefusesToDowngradeUnaskedAndReinstalls()
    {
        DebianRoot root(DebianRoot::machineSuite());
        CUBE_VERIFY2(root.isValid(), qPrintable(root.errorText()));
        const auto installed = [&] {
            return root
                .run({}, {QStringLiteral("dpkg-query"), QStringLiteral("-W"),
                          QStringLiteral("-f=${Version}"), QStringLiteral("litcube")})
                .output.trimmed();
        };
        const auto binaryIs = [&](const Build &build) {
            return sha256(root.hostPath(QStringLiteral("/usr/bin/litcube"))) ==
                   memberDigest(build.deb, QStringLiteral("usr/bin/litcube"));
        };
        for (const Build &build : qAsConst(builds)) {
            const CommandResult install = root.installPackage(build.deb);
            CUBE_VERIFY2(install.status == 0, qPrintable(install.output));
            QCOMPARE(installed(), build.version);
            QVERIFY(binaryIs(build));
        }
        // An earlier build over a later one: apt says it would downgrade and, not asked to
        // (--allow-downgrades), makes no change.
        const CommandResult downgrade = root.installPackage(builds[1].deb);
        CUBE_VERIFY2(downgrade.status != 0 && downgrade.output.contains(QLatin1String("downgrade")),
                     qPrintable(downgrade.output));
        QCOMPARE(installed(), builds[2].version);
        QVERIFY(binaryIs(builds[2]));
        // The same build again, with a file of it gone.
        QVERIFY(QFile::remove(root.hostPath(QStringLiteral("/usr/bin/litcube"))));
        const QString inside = QStringLiteral("/tmp/") + QFileInfo(builds[2].deb).fileName();
        // Under the lock of the download cache that every root of this release shares, as
        // DebianRoot::installPackage takes it: apt gives up at once on its own.
        const CommandResult reinstall = root.run(
            {QStringLiteral("DEBIAN_FRONTEND=noninteractive")},
            {QStringLiteral("flock"), QStringLiteral("/var/cache/apt/archives/litcube.lock"),
             QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
             QStringLiteral("--reinstall"), inside});
        CUBE_VERIFY2(reinstall.status == 0, qPrintable(reinstall.output.right(3000)));
        QVERIFY(binaryIs(builds[2]));
    }
};

QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
