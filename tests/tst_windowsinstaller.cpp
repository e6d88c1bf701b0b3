// The Windows installer that scripts/windows makes beside the zip: its tables as msitools reads
// them, then under Wine in fresh prefixes as a user or an IT department meets it: a silent install
// of every file of the zip, the Start menu shortcut and the entry under Settings > Apps, the
// installed program run as on Windows, an upgrade to a higher version, a refused downgrade and an
// uninstall that leaves nothing behind. The higher version is made from the same files by the
// same installer script, with only the version raised.

#include "command.h"
#include "pefile.h"
#include "release.h"
#include "verify.h"
#include "windowsprogram.h"
#include "wineprefix.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
const QString installFolder = QStringLiteral("Program Files/Lit Cube");
const QString installedExe = QStringLiteral("C:\\Program Files\\Lit Cube\\litcube.exe");
const QString uninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

// The rows of an MSI table, as `msiinfo export` prints them after its three header lines.
QList<QStringList> tableRows(const QString &msi, const QString &table)
{
    const CommandResult exported =
        runCommand(QStringLiteral("msiinfo"), {QStringLiteral("export"), msi, table});
    QList<QStringList> rows;
    const QStringList lines = exported.output.split(QStringLiteral("\r\n"));
    for (int i = 3; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            rows << lines[i].split(QLatin1Char('\t'));
    return rows;
}

QString msiProperty(const QString &msi, const QString &name)
{
    for (const QStringList &row : tableRows(msi, QStringLiteral("Property")))
        if (row.size() == 2 && row[0] == name)
            return row[1];
    return {};
}

QString packageCode(const QString &msi)
{
    const CommandResult info =
        runCommand(QStringLiteral("msiinfo"), {QStringLiteral("suminfo"), msi});
    return QRegularExpression(QStringLiteral("Revision number \\(UUID\\): (\\S+)"))
        .match(info.output)
        .captured(1);
}

// What a Windows shortcut (.lnk) points at: the target's local path from its link information,
// and the icon location from its strings, as the shell reads them.
struct Shortcut
{
    QString target, icon;
};
Shortcut readShortcut(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = file.readAll();
    auto u16 = [&](int at) {
        return at + 2 <= d.size() ? quint16(quint8(d[at]) | quint8(d[at + 1]) << 8) : quint16(0);
    };
    auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    Shortcut shortcut;
    const quint32 flags = u32(20);
    qint64 at = 76;  // the header
    if (flags & 0x1) // an item id list
        at += 2 + u16(at);
    if (flags & 0x2) { // link information, with the local base path when flag 1 is set in it
        if (u32(at + 8) & 0x1)
            shortcut.target = QString::fromLatin1(d.constData() + at + int(u32(at + 16)));
        at += int(u32(at));
    }
    // Counted strings follow in this order, where present: name, relative path, working
    // folder, arguments, icon location; UTF-16 when the unicode flag (0x80) is set.
    for (const quint32 bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (!(flags & bit))
            continue;
        const int count = u16(at);
        QString text;
        for (int i = 0; i < count; ++i)
            text.append(QChar(u16(at + 2 + 2 * i)));
        at += 2 + 2 * count;
        if (bit == 0x40)
            shortcut.icon = text.section(QChar(0), 0, 0);
    }
    return shortcut;
}
} // namespace

class TestWindowsInstaller : public QObject
{
    Q_OBJECT

    QString msi, zip, icon;
    QTemporaryDir unpacked, work;
    QString release;    // the zip's folder, unpacked
    QString higherMsi;  // the same files as a higher version
    QTemporaryDir home; // for the prefix the installs, upgrade and uninstall share
    std::unique_ptr<WinePrefix> wine;

    QString driveC() const
    {
        return wine->environment().value(QStringLiteral("WINEPREFIX")) +
               QStringLiteral("/drive_c/");
    }
    // The subkeys of the Apps list (one per installed product) and their values.
    QStringList installedProducts() const
    {
        const WinePrefix::Result query =
            wine->run({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey});
        // reg prints each subkey's full name on a line of its own.
        const QRegularExpression subkey(
            QStringLiteral("^HKEY_LOCAL_MACHINE\\\\Software\\\\Microsoft\\\\"
                           "Windows\\\\CurrentVersion\\\\Uninstall\\\\"
                           "(\\S+)\\r?$"),
            QRegularExpression::MultilineOption);
        QStringList products;
        for (auto it = subkey.globalMatch(query.output); it.hasNext();)
            products << it.next().captured(1);
        return products;
    }
    QString registryValue(const QString &key, const QString &name) const
    {
        const WinePrefix::Result query = wine->run(
            {QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/v"), name});
        const QRegularExpression line(QStringLiteral("^\\s+%1\\s+REG_\\w+\\s+(.*?)\\r?$")
                                          .arg(QRegularExpression::escape(name)),
                                      QRegularExpression::MultilineOption);
        return line.match(query.output).captured(1);
    }
    QString productCode(const QString &installer) const
    {
        return msiProperty(installer, QStringLiteral("ProductCode"));
    }
    // The installer's own account of a run (msiexec /l*v), with the exit status.
    WinePrefix::Result msiexec(const QStringList &arguments, const QString &logName) const
    {
        const QString log = work.filePath(logName);
        WinePrefix::Result result = wine->run(QStringList{QStringLiteral("msiexec")} + arguments +
                                              QStringList{QStringLiteral("/l*v"), log});
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            result.output +=
                bytes.startsWith("\xff\xfe")
                    ? QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                         (bytes.size() - 2) / 2)
                    : QString::fromLocal8Bit(bytes);
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        MAKE_RELEASE_OR_SKIP(made, "windows");
        const QStringList lines = made.output.trimmed().split(QLatin1Char('\n'));
        QVERIFY(lines.size() >= 2);
        msi = lines[lines.size() - 2].trimmed();
        zip = lines.last().trimmed();
        CUBE_VERIFY2(msi.endsWith(QLatin1Char('/') + windowsReleaseName() + QStringLiteral(".msi")),
                     qPrintable(made.output));
        CUBE_VERIFY2(zip.endsWith(QLatin1Char('/') + windowsReleaseName() + QStringLiteral(".zip")),
                     qPrintable(made.output));
        icon = QFileInfo(msi).dir().filePath(QStringLiteral("app/litcube.ico"));
        CUBE_VERIFY2(QFileInfo::exists(icon), qPrintable(icon));

        QVERIFY(unpacked.isValid() && work.isValid() && home.isValid());
        const CommandResult unzip =
            runCommand(QStringLiteral("unzip"),
                       {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked.path()});
        CUBE_VERIFY2(unzip.status == 0, qPrintable(unzip.output));
        release = unpacked.filePath(windowsReleaseName());

        // The next version: the same files, the version raised, dated as this commit.
        const CommandResult epoch = runCommand(
            QStringLiteral("git"),
            {QStringLiteral("-C"), QStringLiteral(PROJECT_SOURCE_DIR), QStringLiteral("log"),
             QStringLiteral("-1"), QStringLiteral("--format=%ct")});
        QCOMPARE(epoch.status, 0);
        higherMsi = work.filePath(QStringLiteral("litcube-99.1-windows-x64.msi"));
        const CommandResult higher =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/packaging/windows/msi"),
                       {release, icon, QStringLiteral("99.1"), epoch.lastLine(), higherMsi});
        CUBE_VERIFY2(higher.status == 0, qPrintable(higher.output));

        wine = std::make_unique<WinePrefix>(home.path());
        CUBE_VERIFY2(wine->isValid(), qPrintable(wine->errorText()));
    }

    void tablesNameTheProductItsPublisherAndIcon()
    {
        QCOMPARE(msiProperty(msi, QStringLiteral("ProductName")), QStringLiteral("Lit Cube"));
        QCOMPARE(msiProperty(msi, QStringLiteral("ProductVersion")),
                 QStringLiteral(LITCUBE_VERSION));
        // The publisher is the company the executable's version resource names.
        const QString company = PeFile(release + QStringLiteral("/litcube.exe"))
                                    .versionStrings()
                                    .value(QStringLiteral("CompanyName"));
        QVERIFY(!company.isEmpty());
        QCOMPARE(msiProperty(msi, QStringLiteral("Manufacturer")), company);
        QCOMPARE(msiProperty(msi, QStringLiteral("ALLUSERS")), QStringLiteral("1")); // per machine
        const QString arpIcon = msiProperty(msi, QStringLiteral("ARPPRODUCTICON"));
        QVERIFY(!arpIcon.isEmpty());
        bool iconStored = false;
        for (const QStringList &row : tableRows(msi, QStringLiteral("Icon")))
            iconStored = iconStored || row.value(0) == arpIcon;
        CUBE_VERIFY2(iconStored, qPrintable(arpIcon));

        // Into C:\Program Files\Lit Cube.
        QStringList folders;
        for (const QStringList &row : tableRows(msi, QStringLiteral("Directory")))
            folders << row.join(QLatin1Char('|'));
        CUBE_VERIFY2(folders.contains(QStringLiteral("INSTALLDIR|ProgramFiles64Folder|Lit Cube")),
                     qPrintable(folders.join(QLatin1Char('\n'))));

        // One Start menu shortcut to the program, with its icon.
        const QList<QStringList> shortcuts = tableRows(msi, QStringLiteral("Shortcut"));
        QCOMPARE(shortcuts.size(), 1);
        const QStringList shortcut = shortcuts[0];
        QCOMPARE(shortcut.value(1), QStringLiteral("ProgramMenuFolder"));
        QCOMPARE(shortcut.value(2), QStringLiteral("Lit Cube"));
        QCOMPARE(shortcut.value(4), QStringLiteral("[INSTALLDIR]litcube.exe"));
        QCOMPARE(shortcut.value(8), arpIcon);
    }

    void installerStaysSmall()
    {
        // What IT departments download and deploy; the software OpenGL is most of it.
        QString why;
        const qint64 limit = windowsDownloadLimit(release, &why);
        const qint64 size = QFileInfo(msi).size();
        CUBE_VERIFY2(
            size > 0 && size <= limit,
            qPrintable(QStringLiteral("%1 bytes, at most %2 (%3)").arg(size).arg(limit).arg(why)));
    }

    void tablesHoldEveryFileOfTheZipOnce()
    {
        QStringList zipped, packed;
        QDirIterator it(release, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            zipped << QFileInfo(it.next()).fileName();
        for (const QStringList &row : tableRows(msi, QStringLiteral("File")))
            packed << row.value(2).section(QLatin1Char('|'), -1); // short|long name
        zipped.sort();
        packed.sort();
        QCOMPARE(packed, zipped);
    }

    void cabinetReadsWholeWithAnotherReader()
    {
        // The cabinet is written again with each MSZIP block drawing on the one before it, as
        // Windows' own tools write them; Wine's reader installs from it below. cabextract
        // (libmspack) checks each block's checksum and that it inflates to the size it says, and
        // must find the File table's files in it, in the order of their sequence numbers.
        QTemporaryDir streams;
        QVERIFY(streams.isValid());
        const CommandResult dumped =
            runCommand(QStringLiteral("msidump"),
                       {QStringLiteral("--streams"), QStringLiteral("-d"), streams.path(), msi});
        CUBE_VERIFY2(dumped.status == 0, qPrintable(dumped.output));
        const QString cabinet = streams.filePath(QStringLiteral("_Streams/litcube.cab"));
        const CommandResult tested =
            runCommand(QStringLiteral("cabextract"), {QStringLiteral("-t"), cabinet});
        CUBE_VERIFY2(tested.status == 0 && tested.output.contains(QStringLiteral("no errors")),
                     qPrintable(tested.output.right(2000)));

        QStringList inCabinet;
        const CommandResult listed =
            runCommand(QStringLiteral("cabextract"), {QStringLiteral("-l"), cabinet});
        QCOMPARE(listed.status, 0);
        for (const QString &line : listed.output.split(QLatin1Char('\n'))) {
            const QStringList columns = line.split(QLatin1Char('|'));
            if (columns.size() == 3 && columns[0].trimmed().toLongLong() > 0)
                inCabinet << columns[2].trimmed();
        }
        QList<QStringList> files = tableRows(msi, QStringLiteral("File"));
        std::sort(files.begin(), files.end(), [](const QStringList &a, const QStringList &b) {
            return a.value(7).toInt() < b.value(7).toInt();
        });
        QStringList sequenced;
        for (const QStringList &row : files)
            sequenced << row.value(0);
        QVERIFY(!sequenced.isEmpty());
        QCOMPARE(inCabinet, sequenced);
    }

    void versionsShareTheUpgradeCodeAndEachHasItsOwnProductCode()
    {
        const QString upgradeCode = msiProperty(msi, QStringLiteral("UpgradeCode"));
        QVERIFY(QUuid::fromString(upgradeCode).version() != QUuid::VerUnknown);
        QCOMPARE(msiProperty(higherMsi, QStringLiteral("UpgradeCode")), upgradeCode);
        QVERIFY(!productCode(msi).isEmpty());
        QVERIFY(productCode(higherMsi) != productCode(msi));
        QVERIFY(packageCode(higherMsi) != packageCode(msi));

        // Older versions of the same UpgradeCode are found to be removed, newer ones to refuse
        // the install; a launch condition says why.
        QStringList upgrades;
        for (const QStringList &row : tableRows(msi, QStringLiteral("Upgrade")))
            upgrades << row.join(QLatin1Char('|'));
        upgrades.sort();
        QStringList expected{
            upgradeCode + QStringLiteral("||" LITCUBE_VERSION "||1||WIX_UPGRADE_DETECTED"),
            upgradeCode + QStringLiteral("|" LITCUBE_VERSION "|||2||WIX_DOWNGRADE_DETECTED")};
        expected.sort();
        QCOMPARE(upgrades, expected);
        bool refuses = false;
        for (const QStringList &row : tableRows(msi, QStringLiteral("LaunchCondition")))
            refuses = refuses || (row.value(0) == QStringLiteral("NOT WIX_DOWNGRADE_DETECTED") &&
                                  row.value(1).contains(QStringLiteral("newer version")));
        QVERIFY(refuses);
    }

    // The rest run in order in one prefix: install, upgrade, downgrade, uninstall.
    void installsSilentlyEveryFileOfTheZip()
    {
        const WinePrefix::Result install = msiexec(
            {QStringLiteral("/qn"), QStringLiteral("/i"), msi}, QStringLiteral("install.log"));
        CUBE_VERIFY2(install.status == 0, qPrintable(install.output.right(4000)));

        const QString installed = driveC() + installFolder;
        QStringList missing, different, extra;
        QDirIterator it(release, QDir::Files, QDirIterator::Subdirectories);
        QStringList expected;
        while (it.hasNext()) {
            const QString relative = QDir(release).relativeFilePath(it.next());
            expected << relative;
            const QString copy = installed + QLatin1Char('/') + relative;
            if (!QFileInfo::exists(copy))
                missing << relative;
            else if (sha256(copy) != sha256(it.filePath()))
                different << relative;
        }
        QDirIterator there(installed, QDir::Files, QDirIterator::Subdirectories);
        while (there.hasNext()) {
            const QString relative = QDir(installed).relativeFilePath(there.next());
            if (!expected.contains(relative))
                extra << relative;
        }
        CUBE_VERIFY2(missing.isEmpty(),
                     qPrintable(QStringLiteral("not installed: ") + missing.join(' ')));
        CUBE_VERIFY2(
            different.isEmpty(),
            qPrintable(QStringLiteral("installed with other bytes: ") + different.join(' ')));
        CUBE_VERIFY2(extra.isEmpty(),
                     qPrintable(QStringLiteral("not in the zip: ") + extra.join(' ')));
    }

    void installedImagesAreHardened()
    {
        // What Windows loads, read where the installer put it.
        const QString installed = driveC() + installFolder;
        QDirIterator it(installed, {QStringLiteral("*.exe"), QStringLiteral("*.dll")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList faults;
        int images = 0;
        while (it.hasNext()) {
            const QString file = QDir(installed).relativeFilePath(it.next());
            ++images;
            const QStringList missing =
                missingMitigations(PeFile(it.filePath()), !windowsRuntimeDlls().contains(file));
            if (!missing.isEmpty())
                faults << file + QStringLiteral(" lacks ") + missing.join(QStringLiteral(", "));
        }
        QVERIFY(images > 0);
        CUBE_VERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    void addsAStartMenuShortcutToTheProgram()
    {
        // Windows Installer puts a per-machine install's shortcut in the All Users Start menu;
        // Wine's msiexec takes the user's Start menu for ProgramMenuFolder whatever ALLUSERS says,
        // so that is where it is looked for here, and the All Users one must not be there either.
        QDirIterator users(driveC() + QStringLiteral("users"), {QStringLiteral("Lit Cube.lnk")},
                           QDir::Files, QDirIterator::Subdirectories);
        QStringList found;
        while (users.hasNext())
            found << users.next();
        QDirIterator common(driveC() + QStringLiteral("ProgramData"),
                            {QStringLiteral("Lit Cube.lnk")}, QDir::Files,
                            QDirIterator::Subdirectories);
        while (common.hasNext())
            found << common.next();
        QCOMPARE(found.size(), 1);
        CUBE_VERIFY2(found[0].endsWith(QStringLiteral(
                         "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Lit Cube.lnk")),
                     qPrintable(found[0]));
        const Shortcut shortcut = readShortcut(found[0]);
        QCOMPARE(shortcut.target, installedExe);
        QCOMPARE(shortcut.icon, QStringLiteral("C:\\windows\\Installer\\") + productCode(msi) +
                                    QStringLiteral("\\litcube.ico"));
    }

    void addsAnAppsEntryWithNameVersionPublisherAndIcon()
    {
        const QStringList products = installedProducts();
        QCOMPARE(products, QStringList{productCode(msi)});
        const QString key = uninstallKey + QLatin1Char('\\') + products[0];
        QCOMPARE(registryValue(key, QStringLiteral("DisplayName")), QStringLiteral("Lit Cube"));
        QCOMPARE(registryValue(key, QStringLiteral("DisplayVersion")),
                 QStringLiteral(LITCUBE_VERSION));
        QCOMPARE(registryValue(key, QStringLiteral("Publisher")),
                 msiProperty(msi, QStringLiteral("Manufacturer")));
        QCOMPARE(registryValue(key, QStringLiteral("UninstallString")),
                 QStringLiteral("MsiExec.exe /X") + products[0]);
        // The Apps list shows the product's icon from Windows Installer's own copy of it.
        QString packed = products[0].mid(1, 36).remove(QLatin1Char('-'));
        QString squished;
        for (const auto &[from, length] : {std::pair{0, 8}, {8, 4}, {12, 4}})
            for (int i = from + length - 1; i >= from; --i)
                squished += packed[i];
        for (int i = 16; i < 32; i += 2)
            squished += QString(packed[i + 1]) + packed[i];
        const QString productIcon = registryValue(
            QStringLiteral("HKLM\\Software\\Classes\\Installer\\Products\\") + squished,
            QStringLiteral("ProductIcon"));
        CUBE_VERIFY2(productIcon.startsWith(QStringLiteral("C:\\windows\\Installer\\")),
                     qPrintable(productIcon));
        const QString iconCopy =
            driveC() + productIcon.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
        QCOMPARE(sha256(iconCopy), sha256(icon));
    }

    void upgradesToAHigherVersionLeavingOneEntry()
    {
        const WinePrefix::Result upgrade =
            msiexec({QStringLiteral("/qn"), QStringLiteral("/i"), higherMsi},
                    QStringLiteral("upgrade.log"));
        CUBE_VERIFY2(upgrade.status == 0, qPrintable(upgrade.output.right(4000)));
        QCOMPARE(installedProducts(), QStringList{productCode(higherMsi)});
        QCOMPARE(registryValue(uninstallKey + QLatin1Char('\\') + productCode(higherMsi),
                               QStringLiteral("DisplayVersion")),
                 QStringLiteral("99.1"));
        QVERIFY(QFileInfo::exists(driveC() + installFolder + QStringLiteral("/litcube.exe")));
    }

    void refusesALowerVersionAndKeepsTheHigherOne()
    {
        const WinePrefix::Result downgrade = msiexec(
            {QStringLiteral("/qn"), QStringLiteral("/i"), msi}, QStringLiteral("downgrade.log"));
        // 1603, a fatal error, which a Linux exit status keeps only the low byte of. Windows shows
        // the launch condition's message (checked in the tables above); Wine's msiexec neither
        // shows nor logs it.
        CUBE_VERIFY2(downgrade.status == 1603 % 256, qPrintable(downgrade.output.right(4000)));
        QCOMPARE(installedProducts(), QStringList{productCode(higherMsi)});
        QVERIFY(QFileInfo::exists(driveC() + installFolder + QStringLiteral("/litcube.exe")));
    }

    void uninstallsSilentlyLeavingNothing()
    {
        const WinePrefix::Result uninstall =
            msiexec({QStringLiteral("/qn"), QStringLiteral("/x"), productCode(higherMsi)},
                    QStringLiteral("uninstall.log"));
        CUBE_VERIFY2(uninstall.status == 0, qPrintable(uninstall.output.right(4000)));
        CUBE_VERIFY2(!QFileInfo::exists(driveC() + installFolder),
                     "the install folder is still there");
        QDirIterator left(driveC(), {QStringLiteral("Lit Cube*"), QStringLiteral("litcube*")},
                          QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList found;
        while (left.hasNext())
            found << left.next();
        CUBE_VERIFY2(found.isEmpty(),
                     qPrintable(QStringLiteral("left behind: ") + found.join(' ')));
        QCOMPARE(installedProducts(), QStringList());
        QCOMPARE(registryValue(QStringLiteral("HKLM\\Software\\Lit Cube"),
                               QStringLiteral("StartMenuShortcut")),
                 QString());
    }

    void installedProgramRunsAndShowsTheCubeIcon_data()
    {
        QTest::addColumn<bool>("hostHasOpenGl2");
        QTest::newRow("host with OpenGL 2") << true;
        QTest::newRow("host with OpenGL 1.5 only") << false;
    }
    void installedProgramRunsAndShowsTheCubeIcon()
    {
        QFETCH(bool, hostHasOpenGl2);
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const WinePrefix prefix(own.path());
        CUBE_VERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
        if (!hostHasOpenGl2) {
            const QString cut = prefix.cutHostOpenGlTo15(own.path());
            CUBE_VERIFY2(cut.isEmpty(), qPrintable(cut));
        }
        const WinePrefix::Result install = prefix.run(
            {QStringLiteral("msiexec"), QStringLiteral("/qn"), QStringLiteral("/i"), msi});
        CUBE_VERIFY2(install.status == 0, qPrintable(install.output));

        const WindowsRun run = runWindowsProgram(prefix, installedExe);
        CUBE_VERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        const QString difference = iconsDifferFromTheCube(run.icons);
        CUBE_VERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_GUILESS_MAIN(TestWindowsInstaller)
#include "tst_windowsinstaller.moc"
