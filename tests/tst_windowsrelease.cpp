// The Windows release as scripts/windows makes it: the zip's contents, the PE files in it read
// without running them, and the program run from the unpacked zip under Wine on a private X
// server with Mesa, looked at and closed the way the Linux build is: on a host whose OpenGL is
// fine, on one that offers only OpenGL 1.x (where Qt has to fall back to the bundled software
// OpenGL), and with the software OpenGL asked for.

#include "apptest.h"
#include "command.h"
#include "pefile.h"
#include "release.h"
#include "verify.h"
#include "windowsprogram.h"
#include "wineprefix.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// DLLs that are part of every Windows 10 and 11 installation. Anything else the release imports
// must be in the zip.
const QStringList &windowsSystemDlls()
{
    static const QStringList dlls{
        // Windows 8 and later: an API set that Mesa's threads use.
        QStringLiteral("api-ms-win-core-synch-l1-2-0.dll"),
        QStringLiteral("advapi32.dll"),
        QStringLiteral("d3d11.dll"),
        QStringLiteral("dwmapi.dll"),
        QStringLiteral("dxgi.dll"),
        QStringLiteral("gdi32.dll"),
        QStringLiteral("imm32.dll"),
        QStringLiteral("kernel32.dll"),
        QStringLiteral("mpr.dll"),
        QStringLiteral("msvcrt.dll"),
        QStringLiteral("netapi32.dll"),
        // The native API below kernel32, which LLVM 19 calls.
        QStringLiteral("ntdll.dll"),
        QStringLiteral("ole32.dll"),
        QStringLiteral("oleaut32.dll"),
        QStringLiteral("opengl32.dll"),
        QStringLiteral("shell32.dll"),
        QStringLiteral("user32.dll"),
        QStringLiteral("userenv.dll"),
        QStringLiteral("uxtheme.dll"),
        QStringLiteral("version.dll"),
        QStringLiteral("winmm.dll"),
        QStringLiteral("ws2_32.dll"),
        QStringLiteral("wtsapi32.dll"),
    };
    return dlls;
}

// The record a cached build (3rdparty/windows-qt, windows-mesa) keeps of what it was built from.
QJsonObject buildRecord(const QString &script)
{
    const CommandResult prefix = runCommand(
        QStringLiteral(PROJECT_SOURCE_DIR "/3rdparty/") + script, {QStringLiteral("--prefix")});
    QFile file(prefix.lastLine() + QStringLiteral("/share/litcube/build.json"));
    if (prefix.status != 0 || !file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

class TestWindowsRelease : public QObject
{
    Q_OBJECT

    QString zipPath;
    QString sbomPath; // the CycloneDX SBOM beside the zip
    QTemporaryDir unpacked;
    QString root; // the release folder inside the unpacked zip

    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }

    // tests/fixtures/guarded.c built as the program is (its flags in the top CMakeLists.txt; the
    // guard of 3rdparty/ssp, libssp's checked calls), stripped, then with FLAGS, which win; its
    // path, or empty with the compiler's words in *error.
    static QString buildGuarded(const QString &image, const QStringList &flags, QString *error)
    {
        const QString compiler = QStringLiteral("x86_64-w64-mingw32-gcc-posix");
        const QString ssp =
            runCommand(compiler, {QStringLiteral("-print-file-name=libssp.a")}).lastLine();
        const CommandResult build = runCommand(
            compiler,
            QStringList{QStringLiteral("-O2"), QStringLiteral("-fstack-protector-strong"),
                        QStringLiteral("-D_FORTIFY_SOURCE=2"), QStringLiteral("-mwindows"),
                        QStringLiteral("-s")}
                << flags
                << QStringList{QStringLiteral(PROJECT_SOURCE_DIR "/tests/fixtures/guarded.c"),
                               QStringLiteral(PROJECT_SOURCE_DIR "/3rdparty/ssp/stack-guard.c"),
                               ssp, QStringLiteral("-o"), image});
        *error = build.output;
        return build.status == 0 ? image : QString();
    }

private slots:
    void initTestCase()
    {
        // Reuses the cached Qt and Mesa for Windows; without them, building is a job of its own.
        MAKE_RELEASE_OR_SKIP(release, "windows");
        zipPath = release.lastLine();
        for (const QString &line : release.output.split(QLatin1Char('\n')))
            if (line.endsWith(QStringLiteral(".cdx.json")))
                sbomPath = line;
        CUBE_VERIFY2(
            zipPath.endsWith(QLatin1Char('/') + windowsReleaseName() + QStringLiteral(".zip")),
            qPrintable(zipPath));
        QVERIFY(unpacked.isValid());
        const CommandResult unzip =
            runCommand(QStringLiteral("unzip"),
                       {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), unpacked.path()});
        CUBE_VERIFY2(unzip.status == 0, qPrintable(unzip.output));
        root = unpacked.filePath(windowsReleaseName());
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
            QStringLiteral("libgallium_wgl.dll"),
            QStringLiteral("libgcc_s_seh-1.dll"),
            QStringLiteral("libstdc++-6.dll"),
            QStringLiteral("libwinpthread-1.dll"),
            QStringLiteral("litcube.exe"),
            QStringLiteral("opengl32sw.dll"),
            QStringLiteral("platforms/qwindows.dll"),
        };
        for (QString &file : expected)
            file.prepend(windowsReleaseName() + QLatin1Char('/'));
        expected.sort();
        QCOMPARE(files, expected);
    }

    void zipStaysSmall()
    {
        // What a user downloads: the DLLs' size is checked here, as nothing else would notice
        // it growing (a Qt feature come back, a Mesa patch that no longer applies).
        QString why;
        const qint64 limit = windowsDownloadLimit(root, &why);
        const qint64 size = QFileInfo(zipPath).size();
        CUBE_VERIFY2(
            size > 0 && size <= limit,
            qPrintable(QStringLiteral("%1 bytes, at most %2 (%3)").arg(size).arg(limit).arg(why)));
    }

    void executableIsA64BitWindowsGuiProgram()
    {
        const PeFile exe(path(QStringLiteral("litcube.exe")));
        CUBE_VERIFY2(exe.isValid(), qPrintable(exe.error()));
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
        CUBE_VERIFY2(exe.exportedNames().contains(symbol),
                     qPrintable(exe.exportedNames().join(' ')));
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

    void executableCarriesTheCubeAsItsIcon()
    {
        // Explorer shows the first icon group; Qt gives the windows the one named IDI_ICON1.
        const PeFile exe(path(QStringLiteral("litcube.exe")));
        QCOMPARE(exe.iconGroupName(), QStringLiteral("IDI_ICON1"));
        QCOMPARE(exe.iconSizes(), (QList<QSize>{QSize(16, 16), QSize(24, 24), QSize(32, 32),
                                                QSize(48, 48), QSize(256, 256)}));
    }

    void everyImageIsHardened_data()
    {
        QTest::addColumn<QString>("file");
        QDirIterator it(root, {QStringLiteral("*.exe"), QStringLiteral("*.dll")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = QDir(root).relativeFilePath(it.next());
            QTest::newRow(qPrintable(file)) << file;
        }
    }
    void everyImageIsHardened()
    {
        QFETCH(QString, file);
        // The runtime DLLs are Debian's, compiled without the stack protector.
        const bool compiledHere = !windowsRuntimeDlls().contains(file);
        const QStringList missing = missingMitigations(PeFile(path(file)), compiledHere);
        CUBE_VERIFY2(missing.isEmpty(), qPrintable(file + QStringLiteral(" lacks: ") +
                                                   missing.join(QStringLiteral(", "))));
    }

    // What the notices say of how Qt, LLVM and Mesa were compiled: hardened, as the program is.
    void cachedBuildsAreHardened_data()
    {
        QTest::addColumn<QString>("script");
        for (const char *script : {"windows-qt", "windows-llvm", "windows-mesa"})
            QTest::newRow(script) << QString::fromLatin1(script);
    }
    void cachedBuildsAreHardened()
    {
        QFETCH(QString, script);
        const QString options = buildRecord(script)
                                    .value(QLatin1String("options"))
                                    .toVariant()
                                    .toStringList()
                                    .join(QLatin1Char(' '));
        for (const char *flag : {"-fstack-protector-strong", "-D_FORTIFY_SOURCE=2"})
            CUBE_VERIFY2(options.contains(QLatin1String(flag)),
                         qPrintable(flag + (" in " + options)));
    }

    // The check above, on a small program built with and without each mitigation, as the
    // release's images are built: stripped, libssp linked in. (The linker sets high-entropy VA
    // only for an image that can move.)
    void mitigationCheckFindsWhatAnImageLacks_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QStringList>("missing");
        const QStringList none;
        QTest::newRow("hardened") << none << none;
        QTest::newRow("without the stack protector")
            << QStringList{QStringLiteral("-fno-stack-protector")}
            << QStringList{QStringLiteral("stack protector")};
        QTest::newRow("without either") << QStringList{QStringLiteral("-fno-stack-protector"),
                                                       QStringLiteral("-U_FORTIFY_SOURCE")}
                                        << QStringList{QStringLiteral("stack protector")};
        QTest::newRow("without a dynamic base")
            << QStringList{QStringLiteral("-Wl,--disable-dynamicbase")}
            << QStringList{QStringLiteral("ASLR"), QStringLiteral("high-entropy VA")};
        QTest::newRow("without relocations")
            << QStringList{QStringLiteral("-Wl,--disable-reloc-section")}
            << QStringList{QStringLiteral("ASLR"), QStringLiteral("high-entropy VA")};
        QTest::newRow("without high-entropy VA")
            << QStringList{QStringLiteral("-Wl,--disable-high-entropy-va")}
            << QStringList{QStringLiteral("high-entropy VA")};
        QTest::newRow("without NX") << QStringList{QStringLiteral("-Wl,--disable-nxcompat")}
                                    << QStringList{QStringLiteral("NX")};
        QTest::newRow("with writable code")
            << QStringList{QStringLiteral("-DWRITABLE_CODE")}
            << QStringList{QStringLiteral("writable and executable section .wx")};
    }
    void mitigationCheckFindsWhatAnImageLacks()
    {
        QFETCH(QStringList, flags);
        QFETCH(QStringList, missing);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString error;
        const QString image =
            buildGuarded(dir.filePath(QStringLiteral("guarded.exe")), flags, &error);
        CUBE_VERIFY2(!image.isEmpty(), qPrintable(error));
        const PeFile pe(image);
        QVERIFY(!pe.hasSymbolTable());
        QCOMPARE(pe.importedDlls().filter(QStringLiteral("ssp"), Qt::CaseInsensitive),
                 QStringList());
        QCOMPARE(missingMitigations(pe, true), missing);
    }

    // A check that trips ends the program at once, as Windows ends a program built by Microsoft's
    // compiler whose check trips: __fastfail, STATUS_STACK_BUFFER_OVERRUN (0xC0000409; Wine's
    // exit status is its low byte), with no console needed.
    void trippedCheckEndsTheProgram_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("nothing tripped")
            << QStringList() << QStringList{QStringLiteral("short")} << 0;
        QTest::newRow("a fortified copy past its array")
            << QStringList() << QStringList{QString(100, QLatin1Char('x'))} << 0x09;
        QTest::newRow("an array overrun, the stack protector")
            << QStringList{QStringLiteral("-DOVERRUN")} << QStringList() << 0x09;
    }
    void trippedCheckEndsTheProgram()
    {
        QFETCH(QStringList, flags);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString error;
        const QString image =
            buildGuarded(dir.filePath(QStringLiteral("guarded.exe")), flags, &error);
        CUBE_VERIFY2(!image.isEmpty(), qPrintable(error));
        const WinePrefix wine;
        CUBE_VERIFY2(wine.isValid(), qPrintable(wine.errorText()));
        const WinePrefix::Result run = wine.run(QStringList{image} << arguments);
        CUBE_VERIFY2(run.status == status,
                     qPrintable(QString::number(run.status) + QLatin1Char(' ') + run.output));
    }

    void everyImportIsBundledOrPartOfWindows()
    {
        // The loader looks in the executable's folder first, so the plugin's imports resolve
        // there too.
        QStringList bundled;
        QStringList images{QStringLiteral("litcube.exe"), QStringLiteral("platforms/qwindows.dll")};
        for (const QFileInfo &file : QDir(root).entryInfoList({QStringLiteral("*.dll")})) {
            bundled << file.fileName().toLower();
            images << file.fileName();
        }
        QStringList imported;
        for (const QString &name : qAsConst(images)) {
            const PeFile pe(path(name));
            CUBE_VERIFY2(pe.isValid(), qPrintable(name + QStringLiteral(": ") + pe.error()));
            CUBE_VERIFY2(pe.isPe32Plus() && pe.machine() == 0x8664, qPrintable(name));
            for (const QString &dll : pe.importedDlls()) {
                const QString lower = dll.toLower();
                CUBE_VERIFY2(
                    bundled.contains(lower) || windowsSystemDlls().contains(lower),
                    qPrintable(name + QStringLiteral(" imports ") + dll +
                               QStringLiteral(", which is neither in the zip nor Windows'")));
                imported << lower;
            }
        }
        // And nothing is bundled that nothing loads; Qt loads the software OpenGL by name at run
        // time.
        imported << QStringLiteral("opengl32sw.dll");
        for (const QString &dll : bundled)
            CUBE_VERIFY2(imported.contains(dll),
                         qPrintable(dll + QStringLiteral(" is not imported")));
    }

    void nothingImportsTheSystemsOpenGL()
    {
        // Qt loads an OpenGL at start-up, the system's or the software one; a file that imported
        // opengl32.dll would reach the system's OpenGL whichever Qt chose.
        QDirIterator it(root, {QStringLiteral("*.exe"), QStringLiteral("*.dll")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const PeFile pe(it.next());
            CUBE_VERIFY2(pe.isValid(), qPrintable(it.filePath()));
            for (const QString &dll : pe.importedDlls())
                CUBE_VERIFY2(dll.compare(QLatin1String("opengl32.dll"), Qt::CaseInsensitive) != 0,
                             qPrintable(it.fileName() + QStringLiteral(" imports ") + dll));
        }
    }

    void filesBuiltHereCarryNoLinkTime_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *file : {"litcube.exe", "Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll",
                                 "platforms/qwindows.dll", "opengl32sw.dll", "libgallium_wgl.dll"})
            QTest::newRow(file) << QString::fromLatin1(file);
    }
    void filesBuiltHereCarryNoLinkTime()
    {
        QFETCH(QString, file);
        const PeFile pe(path(file));
        CUBE_VERIFY2(pe.isValid(), qPrintable(pe.error()));
        QCOMPARE(pe.linkTime(), quint32(0));
    }

    void runtimeDllsAreStrippedKeepingTheirTimeStamp_data()
    {
        QTest::addColumn<QString>("file");
        for (const QString &file : windowsRuntimeDlls())
            QTest::newRow(qPrintable(file)) << file;
    }
    void runtimeDllsAreStrippedKeepingTheirTimeStamp()
    {
        QFETCH(QString, file);
        const CommandResult original = runCommand(QStringLiteral("x86_64-w64-mingw32-g++-posix"),
                                                  {QStringLiteral("-print-file-name=") + file});
        QCOMPARE(original.status, 0);
        QString originalPath = original.lastLine();
        if (!originalPath.contains(QLatin1Char('/'))) // not among the compiler's own libraries
            originalPath = QStringLiteral("/usr/x86_64-w64-mingw32/lib/") + file;
        const PeFile debians(originalPath);
        CUBE_VERIFY2(debians.isValid(),
                     qPrintable(originalPath + QStringLiteral(": ") + debians.error()));

        const PeFile shipped(path(file));
        CUBE_VERIFY2(shipped.isValid(), qPrintable(shipped.error()));
        QVERIFY(!shipped.hasSymbolTable());
        QVERIFY(QFileInfo(path(file)).size() < QFileInfo(originalPath).size());
        // strip stamps the time it runs at unless told to keep the stamp: that would make the
        // zip differ from one build to the next.
        QCOMPARE(shipped.linkTime(), debians.linkTime());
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

        // The exact sources the Qt and Mesa DLLs were built from, and how, so they can be
        // rebuilt: as the cached builds recorded them.
        const QJsonObject qt = buildRecord(QStringLiteral("windows-qt"));
        const QJsonObject mesa = buildRecord(QStringLiteral("windows-mesa"));
        const QJsonObject llvm = buildRecord(QStringLiteral("windows-llvm"));
        const QString llvmSource = llvm.value(QStringLiteral("source_package")).toString() +
                                   QLatin1Char(' ') +
                                   llvm.value(QStringLiteral("source_version")).toString();
        CUBE_VERIFY2(llvmSource.startsWith(QStringLiteral("llvm-toolchain-")),
                     qPrintable(llvmSource));
        const QString qtSource = qt.value(QStringLiteral("source_version")).toString();
        const QString mesaSource = mesa.value(QStringLiteral("source_version")).toString();
        CUBE_VERIFY2(!qtSource.isEmpty() && !mesaSource.isEmpty(), "no source version recorded");
        QCOMPARE(qt.value(QStringLiteral("source_package")).toString(),
                 QStringLiteral("qtbase-opensource-src"));
        QCOMPARE(mesa.value(QStringLiteral("source_package")).toString(), QStringLiteral("mesa"));
        const QString notices = read(QStringLiteral("THIRD-PARTY-NOTICES.txt"));
        for (const QString &needed :
             {QStringLiteral("qtbase-opensource-src ") + qtSource,
              QStringLiteral("apt-get source qtbase-opensource-src=") + qtSource,
              QStringLiteral("configure -xplatform win32-g++"),
              QStringLiteral("mesa ") + mesaSource,
              QStringLiteral("apt-get source mesa=") + mesaSource,
              QStringLiteral("meson setup --buildtype=minsize"), llvmSource,
              QStringLiteral("-Dllvm=enabled"),
              QStringLiteral("Apache License v2.0 with LLVM Exceptions"),
              QStringLiteral("GCC Runtime Library Exception"), QStringLiteral("winpthreads"),
              QStringLiteral("PCRE2"), QStringLiteral("zlib")})
            CUBE_VERIFY2(notices.contains(needed), qPrintable(needed));

        // Mesa's part, from its licence document to zlib's: Mesa's own MIT terms and the others
        // that apply to what is built (Boost's for its threads emulation, Apache's, Khronos').
        const int mesaStart = notices.indexOf(QStringLiteral("Mesa (docs/license.rst"));
        const int mesaEnd = notices.indexOf(QStringLiteral("zlib, compiled into"), mesaStart);
        QVERIFY(mesaStart >= 0 && mesaEnd > mesaStart);
        const QString mesaTerms = notices.mid(mesaStart, mesaEnd - mesaStart);
        for (const char *needed : {"Permission is hereby granted, free of charge",
                                   "Boost Software License", "Khronos", "Apache License"})
            CUBE_VERIFY2(mesaTerms.contains(QLatin1String(needed)), needed);
    }

    // The SBOM against the official CycloneDX schema, through the CycloneDX project's own
    // validator; the altered copies show that the validator does reject what breaks the schema.
    void sbomIsValidCycloneDx_data()
    {
        QTest::addColumn<QString>("alteration");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as written") << QString() << true;
        QTest::newRow("a hash of no known algorithm") << QStringLiteral("hash") << false;
        QTest::newRow("a file without a name") << QStringLiteral("name") << false;
    }
    void sbomIsValidCycloneDx()
    {
        QFETCH(QString, alteration);
        QFETCH(bool, valid);
        CUBE_VERIFY2(!sbomPath.isEmpty(), "scripts/windows printed no .cdx.json");
        QString checked = sbomPath;
        QTemporaryDir altered;
        if (!alteration.isEmpty()) {
            QJsonObject bom = readJson(sbomPath);
            QJsonArray components = bom.value(QStringLiteral("components")).toArray();
            QJsonObject msi = components.last().toObject();
            if (alteration == QStringLiteral("hash"))
                msi[QStringLiteral("hashes")] = QJsonArray{
                    QJsonObject{{QStringLiteral("alg"), QStringLiteral("SHA-257")},
                                {QStringLiteral("content"), QString(64, QLatin1Char('0'))}}};
            else
                msi.remove(QStringLiteral("name"));
            components.replace(components.size() - 1, msi);
            bom[QStringLiteral("components")] = components;
            checked = altered.filePath(QStringLiteral("altered.cdx.json"));
            QFile file(checked);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(bom).toJson());
        }
        const CommandResult validation = runCommand(
            QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/validate-sbom"), {checked});
        CUBE_VERIFY2((validation.status == 0) == valid, qPrintable(validation.output));
        CUBE_VERIFY2(validation.output.contains(valid ? QStringLiteral("valid: ")
                                                      : QStringLiteral("not valid: ")),
                     qPrintable(validation.output));
    }

    // What it says of the program and each part bundled or compiled in: a version, the Debian
    // source it was built from, a licence; for the cached builds, as their records say.
    void sbomNamesEveryPartWithItsSource_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("record"); // the cached build's script, if one made it
        QTest::addColumn<QString>("licence");
        QTest::newRow("Qt") << QStringLiteral("qt") << QStringLiteral("windows-qt")
                            << QStringLiteral("LGPL-3.0");
        QTest::newRow("Mesa") << QStringLiteral("mesa") << QStringLiteral("windows-mesa")
                              << QStringLiteral("MIT");
        QTest::newRow("LLVM") << QStringLiteral("llvm") << QStringLiteral("windows-llvm")
                              << QStringLiteral("LLVM-exception");
        QTest::newRow("zlib") << QStringLiteral("zlib") << QString() << QStringLiteral("Zlib");
        QTest::newRow("libstdc++")
            << QStringLiteral("libstdc++") << QString() << QStringLiteral("GCC-exception-3.1");
        QTest::newRow("libgcc") << QStringLiteral("libgcc") << QString()
                                << QStringLiteral("GCC-exception-3.1");
        QTest::newRow("winpthreads")
            << QStringLiteral("winpthreads") << QString() << QStringLiteral("BSD-3-Clause");
    }
    void sbomNamesEveryPartWithItsSource()
    {
        QFETCH(QString, ref);
        QFETCH(QString, record);
        QFETCH(QString, licence);
        const QJsonObject bom = readJson(sbomPath);
        const QJsonObject program = bom.value(QStringLiteral("metadata"))
                                        .toObject()
                                        .value(QStringLiteral("component"))
                                        .toObject();
        QCOMPARE(program.value(QStringLiteral("name")).toString(), QStringLiteral("litcube"));
        QCOMPARE(program.value(QStringLiteral("version")).toString(),
                 QStringLiteral(LITCUBE_VERSION));
        // The commit it was made from, so that a version maps back to its source.
        QCOMPARE(sbomCommit(bom), headCommit());

        QJsonObject part;
        for (const QJsonValue &component : bom.value(QStringLiteral("components")).toArray())
            if (component.toObject().value(QStringLiteral("bom-ref")).toString() == ref)
                part = component.toObject();
        CUBE_VERIFY2(!part.isEmpty(), qPrintable(ref));
        QVERIFY(!part.value(QStringLiteral("version")).toString().isEmpty());
        const QString purl = part.value(QStringLiteral("purl")).toString();
        CUBE_VERIFY2(purl.startsWith(QStringLiteral("pkg:deb/debian/")), qPrintable(purl));
        CUBE_VERIFY2(purl.contains(QStringLiteral("arch=source")), qPrintable(purl));
        const QString expression = part.value(QStringLiteral("licenses"))
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value(QStringLiteral("expression"))
                                       .toString();
        CUBE_VERIFY2(expression.contains(licence), qPrintable(expression));
        if (!record.isEmpty()) {
            const QJsonObject built = buildRecord(record);
            QCOMPARE(part.value(QStringLiteral("version")).toString(),
                     built.value(QStringLiteral("version")).toString());
            const QString source = built.value(QStringLiteral("source_package")).toString() +
                                   QLatin1Char('@') +
                                   QString::fromLatin1(QUrl::toPercentEncoding(
                                       built.value(QStringLiteral("source_version")).toString()));
            CUBE_VERIFY2(
                purl.startsWith(QStringLiteral("pkg:deb/debian/") + source + QLatin1Char('?')),
                qPrintable(purl + QStringLiteral(" for ") + source));
        }
    }

    // Every file of the zip, and the installer, with the digest of its bytes, each nested in the
    // component it belongs to.
    void sbomHashesEveryFileOfTheRelease()
    {
        const QJsonObject bom = readJson(sbomPath);
        QMap<QString, QString> hashed; // file -> SHA-256, as the SBOM gives them
        QStringList owners;
        QJsonArray parts = bom.value(QStringLiteral("components")).toArray();
        parts.prepend(
            bom.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("component")));
        for (const QJsonValue &part : parts) {
            QJsonArray files = part.toObject().value(QStringLiteral("components")).toArray();
            if (part.toObject().value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                files = {part};
            for (const QJsonValue &value : files) {
                const QJsonObject file = value.toObject();
                if (file.value(QStringLiteral("type")).toString() != QStringLiteral("file"))
                    continue;
                const QJsonObject hash =
                    file.value(QStringLiteral("hashes")).toArray().first().toObject();
                QCOMPARE(hash.value(QStringLiteral("alg")).toString(), QStringLiteral("SHA-256"));
                hashed.insert(file.value(QStringLiteral("name")).toString(),
                              hash.value(QStringLiteral("content")).toString());
                owners << part.toObject().value(QStringLiteral("bom-ref")).toString();
            }
        }
        QMap<QString, QString> actual;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            actual.insert(QDir(root).relativeFilePath(file), QString::fromLatin1(sha256(file)));
        }
        const QString msi = zipPath.chopped(4) + QStringLiteral(".msi");
        actual.insert(QFileInfo(msi).fileName(), QString::fromLatin1(sha256(msi)));
        QCOMPARE(hashed, actual);
        QCOMPARE(owners.count(QStringLiteral("qt")), 6);   // 4 DLLs, 2 licence texts
        QCOMPARE(owners.count(QStringLiteral("mesa")), 2); // opengl32sw.dll, libgallium_wgl.dll
    }

    void checksumsVerifyTheDownloads()
    {
        const QString folder = QFileInfo(zipPath).path();
        const CommandResult check = runCommand(QStringLiteral("sha256sum"),
                                               {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")},
                                               QProcessEnvironment::systemEnvironment(), folder);
        CUBE_VERIFY2(check.status == 0, qPrintable(check.output));
        const QString name = windowsReleaseName();
        QCOMPARE(check.output.trimmed().split(QLatin1Char('\n')),
                 QStringList({name + QStringLiteral(".msi: OK"), name + QStringLiteral(".zip: OK"),
                              name + QStringLiteral(".cdx.json: OK")}));
    }

    void runsUnderWineLikeOnWindows_data()
    {
        QTest::addColumn<bool>("hostHasOpenGl2");
        QTest::addColumn<QString>("qtOpenGl");      // QT_OPENGL, empty for Qt's own choice
        QTest::addColumn<QString>("openGlLibrary"); // the DLL Qt says it renders with
        QTest::addColumn<QString>("renderer");      // the GL_RENDERER Qt logs
        QTest::addColumn<QSize>("size");            // the window's size when it opens
        const QSize own(268, 268);
        // The host's renderer is its own Mesa's llvmpipe under Wine's WGL; the bundled one is
        // llvmpipe too, built for Windows, and Qt's log names the library it came from.
        QTest::newRow("host with OpenGL 2: the system's OpenGL")
            << true << QString() << QStringLiteral("opengl32") << QStringLiteral("llvmpipe") << own;
        QTest::newRow("host with OpenGL 1.5 only: falls back to the software OpenGL")
            << false << QString() << QStringLiteral("opengl32sw") << QStringLiteral("llvmpipe")
            << own;
        QTest::newRow("QT_OPENGL=software")
            << true << QStringLiteral("software") << QStringLiteral("opengl32sw")
            << QStringLiteral("llvmpipe") << own;
        // llvmpipe splits a frame into tiles drawn by several threads: every pixel of a full-HD
        // frame is checked too.
        QTest::newRow("QT_OPENGL=software at 1920 x 1080")
            << true << QStringLiteral("software") << QStringLiteral("opengl32sw")
            << QStringLiteral("llvmpipe") << QSize(1920, 1080);
    }
    void runsUnderWineLikeOnWindows()
    {
        QFETCH(bool, hostHasOpenGl2);
        QFETCH(QString, qtOpenGl);
        QFETCH(QString, openGlLibrary);
        QFETCH(QString, renderer);
        QFETCH(QSize, size);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const WinePrefix wine(home.path());
        CUBE_VERIFY2(wine.isValid(), qPrintable(wine.errorText()));
        if (!hostHasOpenGl2) {
            const QString cut = wine.cutHostOpenGlTo15(home.path());
            CUBE_VERIFY2(cut.isEmpty(), qPrintable(cut));
        }

        const WindowsRun run =
            runWindowsProgram(wine, path(QStringLiteral("litcube.exe")), qtOpenGl, size);
        CUBE_VERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString icon = iconsDifferFromTheCube(run.icons);
        CUBE_VERIFY2(icon.isEmpty(), qPrintable(icon));
        // What Qt found and chose, from its own log. Its test of the system's OpenGL runs unless
        // QT_OPENGL makes the choice; without OpenGL 2 there, the row proves nothing. The
        // library's name comes with ".dll" up to Qt 5.15.8 and without it from 5.15.15, the
        // vendor as the host's Mesa gives it ("Mesa/X.org" in 22.3, "Mesa" in 25).
        QStringList logged{
            QStringLiteral("Using WGL and OpenGL from \"%1(\\.dll)?\"").arg(openGlLibrary),
            QStringLiteral("create OpenGL: \"Mesa[^\"]*\",\"%1").arg(renderer)};
        if (qtOpenGl.isEmpty())
            logged << (hostHasOpenGl2 ? QStringLiteral("OpenGL 2\\.0 entry points available")
                                      : QStringLiteral("OpenGL 2\\.0 entry points not found"));
        for (const QString &line : qAsConst(logged))
            CUBE_VERIFY2(run.output.contains(QRegularExpression(line)),
                         qPrintable(QStringLiteral("not in Qt's log: ") + line + QLatin1Char('\n') +
                                    run.output));
    }
};

QTEST_GUILESS_MAIN(TestWindowsRelease)
#include "tst_windowsrelease.moc"
