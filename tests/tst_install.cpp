// The program as a Linux user installs it: `cmake --install` into a prefix, and the Debian
// package that scripts/deb makes, checked with lintian and installed with apt into a brand-new
// minimal root of this machine's Debian release, and of the next stable release when there is
// one, where `litcube` from PATH must open its window.

#include "apptest.h"
#include "command.h"
#include "debianroot.h"
#include "verify.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {
const QString desktopEntry = QStringLiteral("share/applications/litcube.desktop");
const QString icon = QStringLiteral("share/icons/hicolor/scalable/apps/litcube.svg");
const QString metainfo = QStringLiteral("share/metainfo/litcube.metainfo.xml");

// The Debian package that holds this machine's own copy of the installed library `soname`, as dpkg
// knows it (not another architecture's multiarch copy, nor a cross compiler's).
QString packageOf(const QString &soname)
{
    const QString multiarch =
        runCommand(QStringLiteral("dpkg-architecture"), {QStringLiteral("-qDEB_HOST_MULTIARCH")})
            .lastLine()
            .trimmed();
    const CommandResult owner = runCommand(
        QStringLiteral("dpkg-query"),
        {QStringLiteral("-S"), QStringLiteral("*/") + multiarch + QLatin1Char('/') + soname});
    return owner.status == 0 ? owner.output.section(QLatin1Char(':'), 0, 0).trimmed() : QString();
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
        CUBE_VERIFY2(install.status == 0, qPrintable(install.output));

        const CommandResult deb =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/deb"), QStringList());
        CUBE_VERIFY2(deb.status == 0, qPrintable(deb.output));
        package = deb.lastLine();
        CUBE_VERIFY2(package.endsWith(QStringLiteral("/litcube_" LITCUBE_VERSION "_amd64.deb")),
                     qPrintable(package));
    }

    void installTreeHasProgramEntryAndIcon()
    {
        QVERIFY(QFileInfo(prefix.filePath(QStringLiteral("bin/litcube"))).isExecutable());
        const QString entry = prefix.filePath(desktopEntry);
        const CommandResult validate = runCommand(QStringLiteral("desktop-file-validate"), {entry});
        CUBE_VERIFY2(validate.status == 0 && validate.output.trimmed().isEmpty(),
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

    void metainfoDescribesTheProgramForSoftwareCentres()
    {
        // The package's tree validated as lintian validates it (validate-tree, which also checks
        // the desktop entry the data launches). appstreamcli asks for a reverse-DNS id; the id
        // stays the desktop entry's and the Wayland app id, so that warning is made an info here.
        // Debian 13's appstreamcli also warns that there is no homepage, which the project does
        // not have yet (Debian 12's knows no such warning, so it cannot be overridden there).
        // These two are what the package's lintian override stands for, from Debian 13 on: any
        // other warning or error fails.
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const CommandResult unpack =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package, tree.path()});
        CUBE_VERIFY2(unpack.status == 0, qPrintable(unpack.output));
        const CommandResult validate =
            runCommand(QStringLiteral("appstreamcli"),
                       {QStringLiteral("validate-tree"), QStringLiteral("--no-net"),
                        QStringLiteral("--override=cid-desktopapp-is-not-rdns=info"), tree.path()});
        QStringList complaints;
        const QRegularExpression complaint(QStringLiteral("^\\s*[EW]: .*$"),
                                           QRegularExpression::MultilineOption);
        for (auto it = complaint.globalMatch(validate.output); it.hasNext();) {
            const QString line = it.next().captured(0);
            if (!line.contains(QStringLiteral("url-homepage-missing")))
                complaints << line;
        }
        CUBE_VERIFY2(complaints.isEmpty(), qPrintable(validate.output));
        CUBE_VERIFY2(validate.status == 0 ||
                         validate.output.contains(QStringLiteral("url-homepage-missing")),
                     qPrintable(validate.output));
        // The tree held the data: validate-tree passes a tree without any.
        CUBE_VERIFY2(validate.output.contains(QStringLiteral("litcube.metainfo.xml")),
                     qPrintable(validate.output));

        const QString file = prefix.filePath(metainfo);
        QFile xml(file);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(xml.readAll());
        const QString commitDate =
            runCommand(QStringLiteral("git"),
                       {QStringLiteral("-C"), QStringLiteral(PROJECT_SOURCE_DIR),
                        QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%cd"),
                        QStringLiteral("--date=format-local:%Y-%m-%d")},
                       [] {
                           QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                           env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
                           return env;
                       }())
                .lastLine();
        for (const QString &needed :
             {QStringLiteral("<id>litcube</id>"),
              QStringLiteral("<launchable type=\"desktop-id\">litcube.desktop</launchable>"),
              QStringLiteral("<binary>litcube</binary>"), QStringLiteral("<name>Lit Cube</name>"),
              QStringLiteral("<release version=\"" LITCUBE_VERSION "\" date=\"") + commitDate +
                  QStringLiteral("\"/>")})
            CUBE_VERIFY2(text.contains(needed),
                         qPrintable(needed + QStringLiteral(" not in:\n") + text));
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
        QStringList expected{QStringLiteral("usr/bin/litcube"),
                             QStringLiteral("usr/") + desktopEntry,
                             QStringLiteral("usr/share/doc/litcube/changelog.gz"),
                             QStringLiteral("usr/share/doc/litcube/copyright"),
                             QStringLiteral("usr/") + icon,
                             QStringLiteral("usr/share/man/man1/litcube.1.gz"),
                             QStringLiteral("usr/") + metainfo};
        // Where this machine's lintian validates AppStream data, the package says why that data
        // draws warnings; a lintian without that check rejects an override of it.
        if (QFile::exists(QStringLiteral(
                "/usr/share/lintian/tags/a/appstream-metadata-validation-failed.tag")))
            expected << QStringLiteral("usr/share/lintian/overrides/litcube");
        expected.sort();
        QCOMPARE(files, expected);
        // Dependencies worked out from the binary, not written by hand: the package of every
        // library the program links, by the name this release gives it.
        const CommandResult depends =
            runCommand(QStringLiteral("dpkg-deb"),
                       {QStringLiteral("--field"), package, QStringLiteral("Depends")});
        QCOMPARE(depends.status, 0);
        const QStringList dependencies =
            depends.output.split(QRegularExpression(QStringLiteral("[,|]")));
        auto dependsOn = [&](const QString &name) {
            return std::any_of(dependencies.begin(), dependencies.end(), [&](const QString &d) {
                return d.trimmed().section(QLatin1Char(' '), 0, 0) == name;
            });
        };
        const CommandResult needed =
            runCommand(QStringLiteral("objdump"),
                       {QStringLiteral("-p"), prefix.filePath(QStringLiteral("bin/litcube"))});
        QStringList libraries;
        const QRegularExpression neededLine(QStringLiteral("^\\s*NEEDED\\s+(\\S+)$"),
                                            QRegularExpression::MultilineOption);
        for (auto it = neededLine.globalMatch(needed.output); it.hasNext();)
            libraries << it.next().captured(1);
        for (const char *expected :
             {"libQt5Core.so.5", "libQt5Gui.so.5", "libQt5Widgets.so.5", "libc.so.6"})
            CUBE_VERIFY2(libraries.contains(QLatin1String(expected)), qPrintable(needed.output));
        for (const QString &library : qAsConst(libraries)) {
            const QString owner = packageOf(library);
            CUBE_VERIFY2(!owner.isEmpty(), qPrintable(library));
            CUBE_VERIFY2(dependsOn(owner),
                         qPrintable(library + QStringLiteral(" is in ") + owner +
                                    QStringLiteral(", not among: ") + depends.output));
        }
    }

    void lintianFindsNoErrors()
    {
        const CommandResult lintian =
            runCommand(QStringLiteral("lintian"),
                       {QStringLiteral("--fail-on"), QStringLiteral("error"), package});
        CUBE_VERIFY2(lintian.status == 0, qPrintable(lintian.output));
        CUBE_VERIFY2(!lintian.output.contains(QRegularExpression(
                         QStringLiteral("^E: "), QRegularExpression::MultilineOption)),
                     qPrintable(lintian.output));
    }

    void installsWithAptIntoFreshDebianAndRuns_data()
    {
        QTest::addColumn<QString>("suite");
        QTest::addColumn<bool>("mayNotExist");
        QTest::newRow("this machine's release") << DebianRoot::machineSuite() << false;
        // A package made here must still install where users upgraded to.
        QTest::newRow("the next stable release") << DebianRoot::nextStableSuite() << true;
    }
    void installsWithAptIntoFreshDebianAndRuns()
    {
        QFETCH(QString, suite);
        QFETCH(bool, mayNotExist);
        if (suite.isEmpty() && mayNotExist)
            QSKIP("no stable Debian release after this machine's, by its distro-info data");
        CUBE_VERIFY2(!suite.isEmpty(), "this machine's Debian release has no codename");
        const DebianRoot root(suite);
        CUBE_VERIFY2(root.isValid(), qPrintable(root.errorText()));
        // As a user installs it; then the program by name from PATH.
        const CommandResult install = root.installPackage(package);
        CUBE_VERIFY2(install.status == 0, qPrintable(install.output));

        expectInstalledProgramDraws(root);
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
