// The Debian packages for ARM, as Raspberry Pi OS and Debian on ARM users meet them, and the one
// for this machine: each package made by scripts/deb is for the architecture it names, hardened
// as Debian's own are and clean for lintian; each ARM build's program, run through qemu's
// user-mode emulator on a private X server, passes the checks the native program passes; and each
// ARM package installs with apt into a brand-new Debian root of its architecture (run through
// qemu) where the installed litcube draws the frame.
//
// The 32-bit build draws with softpipe: under qemu-arm, llvmpipe's generated code lights the cube
// wrongly, and a Raspberry Pi does not use llvmpipe but its own V3D driver.

#include "apptest.h"
#include "command.h"
#include "debianroot.h"
#include "verify.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <map>
#include <memory>

namespace {
QString nativeArchitecture()
{
    return runCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")})
        .lastLine()
        .trimmed();
}

// What an ELF header says of the machine it is for: class (1 = 32-bit, 2 = 64-bit) and e_machine.
struct ElfMachine
{
    int elfClass = 0, machine = 0;
    bool operator==(const ElfMachine &other) const
    {
        return elfClass == other.elfClass && machine == other.machine;
    }
};
ElfMachine elfMachine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray header = file.read(20);
    if (header.size() < 20 || !header.startsWith("\x7f"
                                                 "ELF"))
        return {};
    // Little-endian on all three (EI_DATA 1): e_machine is the 16-bit field at offset 18.
    return {header[4], uchar(header[18]) | uchar(header[19]) << 8};
}
const QMap<QString, ElfMachine> &expectedMachines()
{
    static const QMap<QString, ElfMachine> machines{
        {QStringLiteral("amd64"), {2, 62}},  // EM_X86_64
        {QStringLiteral("arm64"), {2, 183}}, // EM_AARCH64
        {QStringLiteral("armhf"), {1, 40}},  // EM_ARM
    };
    return machines;
}

QString qemuFor(const QString &architecture)
{
    return architecture == QStringLiteral("arm64") ? QStringLiteral("/usr/bin/qemu-aarch64-static")
                                                   : QStringLiteral("/usr/bin/qemu-arm-static");
}

// The Mesa driver each ARM build draws with under qemu (see above).
QStringList mesaEnvironment(const QString &architecture)
{
    if (architecture == QStringLiteral("armhf"))
        return {QStringLiteral("GALLIUM_DRIVER=softpipe")};
    return {};
}
} // namespace

class TestArm : public QObject
{
    Q_OBJECT

    QMap<QString, QString> packages; // architecture -> the .deb scripts/deb printed

    // Makes (once) the package for `architecture` with scripts/deb.
    QString package(const QString &architecture)
    {
        if (!packages.contains(architecture)) {
            QStringList arguments;
            if (architecture != nativeArchitecture())
                arguments << architecture;
            const CommandResult deb =
                runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/deb"), arguments);
            if (deb.status != 0)
                qWarning("scripts/deb %s failed:\n%s", qPrintable(architecture),
                         qPrintable(deb.output));
            packages.insert(architecture, deb.status == 0 ? deb.lastLine() : QString());
        }
        return packages.value(architecture);
    }

    static QString buildFolder(const QString &architecture)
    {
        return QStringLiteral(PROJECT_SOURCE_DIR "/build-deb") +
               (architecture == nativeArchitecture() ? QString() : QLatin1Char('-') + architecture);
    }

    // The roots the install rows need. The packages are built against this machine's release, so
    // they are for it and the releases after it: on Debian 12, Debian 12 arm64 and armhf and
    // Debian 13 arm64.
    struct InstallRoot
    {
        const char *name;
        QString suite, architecture;
        bool mayNotExist;
    };
    static QList<InstallRoot> installRoots()
    {
        const QString own = DebianRoot::machineSuite();
        const QString next = DebianRoot::nextStableSuite();
        return {{"this machine's release, arm64", own, QStringLiteral("arm64"), false},
                {"this machine's release, armhf", own, QStringLiteral("armhf"), false},
                {"the next stable release, arm64", next, QStringLiteral("arm64"), true}};
    }

    // A fresh root of an install row with the row's package installed in it, as a user installs it.
    struct Installed
    {
        std::unique_ptr<DebianRoot> root;
        CommandResult install;
    };
    // By the row's name: the roots being made (see initTestCase), then the installs into them.
    std::map<QByteArray, std::future<std::unique_ptr<DebianRoot>>> roots;
    std::map<QByteArray, std::future<Installed>> installs;

    // Installing is mostly apt's maintainer scripts under qemu, one process at a time, so the
    // package is installed into every install row's root at once, in threads of their own, when
    // the first of those rows runs (the packages are there by then); each row takes its own result
    // and checks it. A package that failed to build starts no install: its row says so.
    void startInstalls()
    {
        if (!installs.empty())
            return;
        for (const InstallRoot &row : installRoots()) {
            const auto made = roots.find(row.name);
            const QString deb = package(row.architecture);
            if (made == roots.end() || deb.isEmpty())
                continue;
            installs[row.name] =
                std::async(std::launch::async, [root = std::move(made->second), deb]() mutable {
                    Installed installed{root.get(), {}};
                    if (installed.root->isValid())
                        installed.install = installed.root->installPackage(deb);
                    return installed;
                });
        }
    }

private slots:
    // A root missing from the cache is mostly qemu running debootstrap's second stage, one process
    // at a time: made one after another, inside the rows, they kept the rest of the machine idle
    // for most of this test. So every root the install rows need is made (or unpacked from the
    // cache) here, at once, in threads of their own, while the packages are built and run.
    void initTestCase()
    {
        for (const InstallRoot &row : installRoots()) {
            if (row.suite.isEmpty())
                continue;
            roots[row.name] = std::async(
                std::launch::async, [suite = row.suite, architecture = row.architecture] {
                    return std::make_unique<DebianRoot>(suite, architecture);
                });
        }
    }

    void packageIsForItsArchitectureAndHardened_data()
    {
        QTest::addColumn<QString>("architecture");
        QTest::newRow("this machine's") << nativeArchitecture();
        QTest::newRow("arm64") << QStringLiteral("arm64");
        QTest::newRow("armhf") << QStringLiteral("armhf");
    }
    void packageIsForItsArchitectureAndHardened()
    {
        QFETCH(QString, architecture);
        const QString deb = package(architecture);
        CUBE_VERIFY2(!deb.isEmpty(), "scripts/deb failed (see its output above)");
        QCOMPARE(QFileInfo(deb).path(), buildFolder(architecture));
        CUBE_VERIFY2(deb.endsWith(QStringLiteral("_") + architecture + QStringLiteral(".deb")),
                     qPrintable(deb));

        const auto field = [&](const char *name) {
            return runCommand(QStringLiteral("dpkg-deb"),
                              {QStringLiteral("-f"), deb, QLatin1String(name)})
                .output.trimmed();
        };
        QCOMPARE(field("Architecture"), architecture);
        // The Qt the program is built for, on every architecture (dpkg-shlibdeps finds it only
        // where Qt's symbols carry versions, on x86).
        const QString depends = field("Depends");
        CUBE_VERIFY2(depends.contains(
                         QRegularExpression(QStringLiteral("libqt5core5(a|t64) \\(>= 5\\.15[.)]"))),
                     qPrintable(depends));

        // The binary inside is for that machine, not the one it was built on.
        QTemporaryDir unpacked;
        QVERIFY(unpacked.isValid());
        const CommandResult extract =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, unpacked.path()});
        CUBE_VERIFY2(extract.status == 0, qPrintable(extract.output));
        const QString binary = unpacked.filePath(QStringLiteral("usr/bin/litcube"));
        QVERIFY(expectedMachines().contains(architecture));
        const ElfMachine machine = elfMachine(binary);
        CUBE_VERIFY2(machine == expectedMachines().value(architecture),
                     qPrintable(QStringLiteral("ELF class %1, machine %2")
                                    .arg(machine.elfClass)
                                    .arg(machine.machine)));

        // Hardened as Debian builds its packages: PIE, full RELRO and BIND_NOW, the stack
        // protector, and compiled with fortify.
        const QString dynamic =
            runCommand(QStringLiteral("readelf"), {QStringLiteral("-dW"), binary}).output;
        CUBE_VERIFY2(dynamic.contains(QStringLiteral("BIND_NOW")), qPrintable(dynamic));
        CUBE_VERIFY2(dynamic.contains(QRegularExpression(QStringLiteral("FLAGS_1.*NOW.*PIE"))),
                     qPrintable(dynamic));
        QVERIFY(runCommand(QStringLiteral("readelf"), {QStringLiteral("-lW"), binary})
                    .output.contains(QStringLiteral("GNU_RELRO")));
        QVERIFY(runCommand(QStringLiteral("readelf"),
                           {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), binary})
                    .output.contains(QStringLiteral("__stack_chk_fail")));
        QFile cache(buildFolder(architecture) + QStringLiteral("/CMakeCache.txt"));
        QVERIFY(cache.open(QIODevice::ReadOnly));
        const QString flags = QRegularExpression(QStringLiteral("^CMAKE_CXX_FLAGS:STRING=(.*)$"),
                                                 QRegularExpression::MultilineOption)
                                  .match(QString::fromUtf8(cache.readAll()))
                                  .captured(1);
        CUBE_VERIFY2(flags.contains(QStringLiteral("-D_FORTIFY_SOURCE=")), qPrintable(flags));

        const CommandResult lintian = runCommand(QStringLiteral("lintian"), {deb});
        CUBE_VERIFY2(lintian.status == 0, qPrintable(lintian.output));
        CUBE_VERIFY2(!lintian.output.contains(QRegularExpression(
                         QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption)),
                     qPrintable(lintian.output));

        const CommandResult sums = runCommand(
            QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")},
            QProcessEnvironment::systemEnvironment(), buildFolder(architecture));
        CUBE_VERIFY2(sums.status == 0, qPrintable(sums.output));
        QCOMPARE(sums.output.trimmed(), QFileInfo(deb).fileName() + QStringLiteral(": OK"));
    }

    void runsUnderQemuAsTheNativeProgramRuns_data()
    {
        QTest::addColumn<QString>("architecture");
        QTest::newRow("arm64") << QStringLiteral("arm64");
        QTest::newRow("armhf") << QStringLiteral("armhf");
    }
    void runsUnderQemuAsTheNativeProgramRuns()
    {
        QFETCH(QString, architecture);
        CUBE_VERIFY2(!package(architecture).isEmpty(), "scripts/deb failed (see its output above)");
        const QString program = buildFolder(architecture) + QStringLiteral("/app/litcube");
        QCOMPARE(elfMachine(program), expectedMachines().value(architecture));

        XServer server;
        CONNECT_TO_SERVER(server, x);
        QProcessEnvironment environment = server.environment();
        for (const QString &setting : mesaEnvironment(architecture))
            environment.insert(setting.section(QLatin1Char('='), 0, 0),
                               setting.section(QLatin1Char('='), 1));
        CubeApp app(environment, {program}, qemuFor(architecture));
        OPEN_WINDOW(app, x, window);
        QCOMPARE(x.clientSize(window), QSize(268, 268));
        EXPECT_CORRECT_FRAME(app, x, window);

        // Wider, then taller than square: the model follows the aspect, a stretched cube fails.
        for (const QSize size : {QSize(400, 200), QSize(180, 320)}) {
            x.resize(window, size);
            QTRY_COMPARE_WITH_TIMEOUT(x.clientSize(window), size, 30000);
            EXPECT_CORRECT_FRAME(app, x, window);
        }
        CLOSE_AND_EXPECT_CLEAN_EXIT(app, x, window);
    }

    void installsWithAptIntoFreshRootAndRuns_data()
    {
        QTest::addColumn<QString>("suite");
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<bool>("mayNotExist");
        for (const InstallRoot &root : installRoots())
            QTest::newRow(root.name) << root.suite << root.architecture << root.mayNotExist;
    }
    void installsWithAptIntoFreshRootAndRuns()
    {
        QFETCH(QString, suite);
        QFETCH(QString, architecture);
        QFETCH(bool, mayNotExist);
        if (suite.isEmpty() && mayNotExist)
            QSKIP("no stable Debian release after this machine's, by its distro-info data");
        CUBE_VERIFY2(!suite.isEmpty(), "this machine's Debian release has no codename");
        CUBE_VERIFY2(!package(architecture).isEmpty(), "scripts/deb failed (see its output above)");
        startInstalls();
        const auto started = installs.find(QTest::currentDataTag());
        QVERIFY(started != installs.end());
        const Installed installed = started->second.get();
        const DebianRoot &root = *installed.root;
        if (root.unavailable())
            QSKIP(
                qPrintable(QStringLiteral("no qemu for a foreign root here: ") + root.errorText()));
        CUBE_VERIFY2(root.isValid(), qPrintable(root.errorText()));
        // As a user installs it; then the program by name from PATH.
        CUBE_VERIFY2(installed.install.status == 0, qPrintable(installed.install.output));

        expectInstalledProgramDraws(root, mesaEnvironment(architecture));
    }

    void cleanupTestCase()
    {
        // Rows that were not run (a test function chosen by name) leave no debootstrap or apt
        // behind: a future of std::async waits for its thread as it goes.
        installs.clear();
        roots.clear();

        // A run killed mid-way (the program's process is killed when a check fails) leaves its
        // binfmt_misc entry; the helper removes entries of its own whose run is gone.
        for (const char *architecture : {"arm64", "armhf"})
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/with-qemu-binfmt"),
                       {QLatin1String(architecture), QStringLiteral("true")});
    }
};

QTEST_GUILESS_MAIN(TestArm)
#include "tst_arm.moc"
