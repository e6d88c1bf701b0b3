// The Windows release as scripts/windows makes it: the zip's contents, the PE files in it read
// without running them, and the program run from the unpacked zip under Wine on a private X
// server with Mesa, looked at and closed the way the Linux build is.

#include "apptest.h"
#include "command.h"
#include "pefile.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// DLLs that are part of every Windows 10 and 11 installation. Anything else the release imports
// must be in the zip.
const QStringList &windowsSystemDlls()
{
    static const QStringList dlls{
        QStringLiteral("advapi32.dll"), QStringLiteral("d3d11.dll"),
        QStringLiteral("dwmapi.dll"),   QStringLiteral("dxgi.dll"),
        QStringLiteral("gdi32.dll"),    QStringLiteral("imm32.dll"),
        QStringLiteral("kernel32.dll"), QStringLiteral("mpr.dll"),
        QStringLiteral("msvcrt.dll"),   QStringLiteral("netapi32.dll"),
        QStringLiteral("ole32.dll"),    QStringLiteral("oleaut32.dll"),
        QStringLiteral("opengl32.dll"), QStringLiteral("shell32.dll"),
        QStringLiteral("user32.dll"),   QStringLiteral("userenv.dll"),
        QStringLiteral("uxtheme.dll"),  QStringLiteral("version.dll"),
        QStringLiteral("winmm.dll"),    QStringLiteral("ws2_32.dll"),
        QStringLiteral("wtsapi32.dll"),
    };
    return dlls;
}

QString releaseName()
{
    return QStringLiteral("litcube-%1-windows-x64").arg(QStringLiteral(LITCUBE_VERSION));
}
} // namespace

class TestWindowsRelease : public QObject
{
    Q_OBJECT

    QString zipPath;
    QTemporaryDir unpacked;
    QString root; // the release folder inside the unpacked zip

    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        // Reuses the cached Qt for Windows; without one, building it is a job of its own.
        const CommandResult release =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/windows"),
                       {QStringLiteral("--if-qt-is-built")});
        if (release.status == 3)
            QSKIP("Qt for Windows is not built: scripts/windows-qt (or scripts/windows) builds "
                  "it once into ~/.cache/litcube");
        QVERIFY2(release.status == 0, qPrintable(release.output));
        zipPath = release.lastLine();
        QVERIFY2(zipPath.endsWith(QLatin1Char('/') + releaseName() + QStringLiteral(".zip")),
                 qPrintable(zipPath));
        QVERIFY(unpacked.isValid());
        const CommandResult unzip =
            runCommand(QStringLiteral("unzip"),
                       {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), unpacked.path()});
        QVERIFY2(unzip.status == 0, qPrintable(unzip.output));
        root = unpacked.filePath(releaseName());
    }

    void zipHoldsTheProgramWhatItLoadsAndItsLicences()
    {
        QStringList files;
        QDirIterator it(unpacked.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(unpacked.path()).relativeFilePath(it.next());
        files.sort();
        QStringList expected{
            QStringLiteral("LICENSE.Qt.GPL3.txt"),
            QStringLiteral("LICENSE.Qt.LGPL3.txt"),
            QStringLiteral("LICENSE.txt"),
            QStringLiteral("Qt5Core.dll"),
            QStringLiteral("Qt5Gui.dll"),
            QStringLiteral("Qt5Widgets.dll"),
            QStringLiteral("THIRD-PARTY-NOTICES.txt"),
            QStringLiteral("libgcc_s_seh-1.dll"),
            QStringLiteral("libstdc++-6.dll"),
            QStringLiteral("libwinpthread-1.dll"),
            QStringLiteral("litcube.exe"),
            QStringLiteral("platforms/qwindows.dll"),
        };
        for (QString &file : expected)
            file.prepend(releaseName() + QLatin1Char('/'));
        expected.sort();
        QCOMPARE(files, expected);
    }

    void executableIsA64BitWindowsGuiProgram()
    {
        const PeFile exe(path(QStringLiteral("litcube.exe")));
        QVERIFY2(exe.isValid(), qPrintable(exe.error()));
        QVERIFY(exe.isPe32Plus());
        QCOMPARE(exe.machine(), quint16(0x8664));
        QCOMPARE(exe.subsystem(), quint16(2)); // IMAGE_SUBSYSTEM_WINDOWS_GUI: no console window
        QVERIFY(!exe.isDll());
    }

    void executableExportsTheGpuPreference_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::newRow("NVIDIA") << QStringLiteral("NvOptimusEnablement");
        QTest::newRow("AMD") << QStringLiteral("AmdPowerXpressRequestHighPerformance");
    }
    void executableExportsTheGpuPreference()
    {
        QFETCH(QString, symbol);
        const PeFile exe(path(QStringLiteral("litcube.exe")));
        QVERIFY2(exe.exportedNames().contains(symbol), qPrintable(exe.exportedNames().join(' ')));
        QCOMPARE(exe.exportedValue(symbol), std::optional<quint32>(1));
    }

    void executableCarriesProductNameAndVersion()
    {
        const QMap<QString, QString> strings =
            PeFile(path(QStringLiteral("litcube.exe"))).versionStrings();
        QCOMPARE(strings.value(QStringLiteral("ProductName")), QStringLiteral("LitCube"));
        QCOMPARE(strings.value(QStringLiteral("ProductVersion")), QStringLiteral(LITCUBE_VERSION));
        QCOMPARE(strings.value(QStringLiteral("FileVersion")), QStringLiteral(LITCUBE_VERSION));
        QCOMPARE(strings.value(QStringLiteral("OriginalFilename")), QStringLiteral("litcube.exe"));
    }

    void everyImportIsBundledOrPartOfWindows()
    {
        // The loader looks in the executable's folder first, so the plugin's imports resolve
        // there too.
        QStringList bundled;
        for (const QFileInfo &file : QDir(root).entryInfoList({QStringLiteral("*.dll")}))
            bundled << file.fileName().toLower();
        QStringList imported;
        for (const QString &name :
             {QStringLiteral("litcube.exe"), QStringLiteral("Qt5Core.dll"),
              QStringLiteral("Qt5Gui.dll"), QStringLiteral("Qt5Widgets.dll"),
              QStringLiteral("platforms/qwindows.dll"), QStringLiteral("libstdc++-6.dll"),
              QStringLiteral("libgcc_s_seh-1.dll"), QStringLiteral("libwinpthread-1.dll")}) {
            const PeFile pe(path(name));
            QVERIFY2(pe.isValid(), qPrintable(name + QStringLiteral(": ") + pe.error()));
            QVERIFY2(pe.isPe32Plus() && pe.machine() == 0x8664, qPrintable(name));
            for (const QString &dll : pe.importedDlls()) {
                const QString lower = dll.toLower();
                QVERIFY2(bundled.contains(lower) || windowsSystemDlls().contains(lower),
                         qPrintable(name + QStringLiteral(" imports ") + dll +
                                    QStringLiteral(", which is neither in the zip nor Windows'")));
                imported << lower;
            }
        }
        // And nothing is bundled that nothing loads.
        for (const QString &dll : bundled)
            QVERIFY2(imported.contains(dll), qPrintable(dll + QStringLiteral(" is not imported")));
    }

    void filesBuiltHereCarryNoLinkTime_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *file : {"litcube.exe", "Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll",
                                 "platforms/qwindows.dll"})
            QTest::newRow(file) << QString::fromLatin1(file);
    }
    void filesBuiltHereCarryNoLinkTime()
    {
        QFETCH(QString, file);
        const PeFile pe(path(file));
        QVERIFY2(pe.isValid(), qPrintable(pe.error()));
        QCOMPARE(pe.linkTime(), quint32(0));
    }

    void licencesNameWhatIsBundled()
    {
        auto read = [&](const QString &name) {
            QFile file(path(name));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QFile projectLicence(QStringLiteral(PROJECT_SOURCE_DIR "/LICENSE"));
        QVERIFY(projectLicence.open(QIODevice::ReadOnly));
        QCOMPARE(read(QStringLiteral("LICENSE.txt")), QString::fromUtf8(projectLicence.readAll()));
        QVERIFY(read(QStringLiteral("LICENSE.Qt.LGPL3.txt"))
                    .contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
        QVERIFY(read(QStringLiteral("LICENSE.Qt.GPL3.txt"))
                    .contains(QStringLiteral("GNU GENERAL PUBLIC LICENSE")));

        // The exact source the Qt DLLs were built from, and how, so they can be rebuilt.
        const CommandResult source =
            runCommand(QStringLiteral("dpkg-query"),
                       {QStringLiteral("-W"), QStringLiteral("-f=${source:Version}"),
                        QStringLiteral("qtbase5-dev")});
        QCOMPARE(source.status, 0);
        const QString notices = read(QStringLiteral("THIRD-PARTY-NOTICES.txt"));
        for (const QString &needed :
             {QStringLiteral("qtbase-opensource-src ") + source.output.trimmed(),
              QStringLiteral("configure -xplatform win32-g++"),
              QStringLiteral("GCC Runtime Library Exception"), QStringLiteral("winpthreads"),
              QStringLiteral("PCRE2"), QStringLiteral("zlib")})
            QVERIFY2(notices.contains(needed), qPrintable(needed));
    }

    void runsUnderWineLikeOnWindows()
    {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcessEnvironment wineEnv = environmentWithoutDisplay();
        wineEnv.insert(QStringLiteral("WINEPREFIX"), prefix.path());
        wineEnv.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        wineEnv.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        // A new prefix, made without a display; its wineserver must be gone before the run, or
        // the program would join a desktop that has no display.
        const CommandResult boot =
            runCommand(QStringLiteral("wineboot"), {QStringLiteral("-i")}, wineEnv);
        QVERIFY2(boot.status == 0, qPrintable(boot.output));
        QCOMPARE(runCommand(QStringLiteral("wineserver"), {QStringLiteral("-w")}, wineEnv).status,
                 0);

        XServer server;
        CONNECT_TO_SERVER(server, x);
        QProcessEnvironment env = wineEnv;
        env.insert(QStringLiteral("DISPLAY"), server.display());
        {
            CubeApp app(env, {path(QStringLiteral("litcube.exe"))}, QStringLiteral("wine"));
            OPEN_WINDOW(app, x, window);
            QCOMPARE(x.clientSize(window), QSize(268, 268));
            EXPECT_CORRECT_FRAME(app, x, window);

            x.resize(window, QSize(480, 300));
            QTRY_COMPARE_WITH_TIMEOUT(x.clientSize(window), QSize(480, 300), 30000);
            EXPECT_CORRECT_FRAME(app, x, window);

            CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
        }
        runCommand(QStringLiteral("wineserver"), {QStringLiteral("-k")}, wineEnv);
    }
};

QTEST_GUILESS_MAIN(TestWindowsRelease)
#include "tst_windowsrelease.moc"
