// The release files depend on the commit alone: two clones of the same commit, in folders of
// different names and depths and each with a cache of its own in another folder, make the
// Windows zip, installer, SBOM and checksums, the web release's zip and checksums and the Debian
// packages (this machine's, arm64, armhf) and their checksums, and the two copies must be
// byte-identical. The first uses the machine's cache; the second a copy of its finished Qt, LLVM
// and Mesa for Windows and of the web release's tool chain and Qt elsewhere (building them again
// would take over an hour on two cores). The clones are of the committed HEAD; changes not yet
// committed are not in them.

#include "command.h"
#include "release.h"
#include "verify.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

class TestReproducible : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QStringList clones;
    QVector<QProcessEnvironment> environments; // one for each clone
    // What each command printed in each clone, run once for all the files it makes.
    QMap<QString, QVector<CommandResult>> made;

    const QVector<CommandResult> &makeInBothClones(const QString &script,
                                                   const QStringList &arguments)
    {
        const QString key = script + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        if (!made.contains(key)) {
            QVector<CommandResult> results;
            for (int i = 0; i < clones.size(); ++i)
                results << runCommand(clones[i] + QLatin1Char('/') + script, arguments,
                                      environments[i], clones[i]);
            made.insert(key, results);
        }
        return made[key];
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        for (const QString &folder :
             {QStringLiteral("a/litcube"), QStringLiteral("another/deeper/place/cube-copy")}) {
            const QString clone = work.filePath(folder);
            const CommandResult git = cloneProject(clone);
            CUBE_VERIFY2(git.status == 0, qPrintable(git.output));
            clones << clone;
        }
        environments << QProcessEnvironment::systemEnvironment();
        // The second cache holds a copy of each finished Windows part, in a folder of the same
        // name (the key does not depend on where the cache is).
        QProcessEnvironment other = QProcessEnvironment::systemEnvironment();
        const QString otherCache = work.filePath(QStringLiteral("elsewhere/cache"));
        other.insert(QStringLiteral("XDG_CACHE_HOME"), otherCache);
        for (const QString &part : {QStringLiteral("windows-qt"), QStringLiteral("windows-llvm"),
                                    QStringLiteral("windows-mesa"), QStringLiteral("web-toolchain"),
                                    QStringLiteral("web-qt")}) {
            const CommandResult prefix = runCommand(clones[0] + QStringLiteral("/3rdparty/") + part,
                                                    {QStringLiteral("--prefix")});
            CUBE_VERIFY2(prefix.status == 0, qPrintable(prefix.output));
            const QString built = prefix.lastLine();
            if (!QFile::exists(built + QStringLiteral("/.complete")))
                continue; // the rows that need it skip
            const QString copy = otherCache + QStringLiteral("/litcube/") +
                                 QFileInfo(QFileInfo(built).path()).fileName();
            QVERIFY(QDir().mkpath(copy));
            const CommandResult copied =
                runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), built, copy});
            CUBE_VERIFY2(copied.status == 0, qPrintable(copied.output));
            const CommandResult found = runCommand(clones[1] + QStringLiteral("/3rdparty/") + part,
                                                   {QStringLiteral("--prefix")}, other);
            QCOMPARE(found.lastLine(), copy + QStringLiteral("/prefix"));
        }
        environments << other;
    }

    void sameCommitGivesIdenticalFiles_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("suffix"); // of the product's path among the lines printed
        QTest::newRow("Windows zip")
            << QStringLiteral("scripts/windows") << QStringList{QStringLiteral("--if-cached")}
            << QStringLiteral(".zip");
        QTest::newRow("Windows installer")
            << QStringLiteral("scripts/windows") << QStringList{QStringLiteral("--if-cached")}
            << QStringLiteral(".msi");
        QTest::newRow("Windows SBOM")
            << QStringLiteral("scripts/windows") << QStringList{QStringLiteral("--if-cached")}
            << QStringLiteral(".cdx.json");
        QTest::newRow("Windows checksums")
            << QStringLiteral("scripts/windows") << QStringList{QStringLiteral("--if-cached")}
            << QStringLiteral("/SHA256SUMS");
        QTest::newRow("web zip") << QStringLiteral("scripts/web")
                                 << QStringList{QStringLiteral("--if-cached")}
                                 << QStringLiteral("-web.zip");
        QTest::newRow("web checksums")
            << QStringLiteral("scripts/web") << QStringList{QStringLiteral("--if-cached")}
            << QStringLiteral("build-web/SHA256SUMS");
        QTest::newRow("Debian package")
            << QStringLiteral("scripts/deb") << QStringList() << QStringLiteral(".deb");
        QTest::newRow("Debian checksums")
            << QStringLiteral("scripts/deb") << QStringList() << QStringLiteral("/SHA256SUMS");
        for (const QString &architecture : {QStringLiteral("arm64"), QStringLiteral("armhf")}) {
            QTest::addRow("Debian package, %s", qPrintable(architecture))
                << QStringLiteral("scripts/deb") << QStringList{architecture}
                << QStringLiteral("_") + architecture + QStringLiteral(".deb");
            QTest::addRow("Debian checksums, %s", qPrintable(architecture))
                << QStringLiteral("scripts/deb") << QStringList{architecture}
                << QStringLiteral("-") + architecture + QStringLiteral("/SHA256SUMS");
        }
    }
    void sameCommitGivesIdenticalFiles()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, arguments);
        QFETCH(QString, suffix);
        QStringList products;
        const QVector<CommandResult> &results = makeInBothClones(script, arguments);
        for (int i = 0; i < clones.size(); ++i) {
            const QString &clone = clones[i];
            const CommandResult &made = results[i];
            if (made.status == 3)
                QSKIP(qPrintable(made.output.trimmed() + QStringLiteral(" (") + script +
                                 QStringLiteral(" builds all it needs)")));
            CUBE_VERIFY2(made.status == 0, qPrintable(made.output));
            QString product;
            for (const QString &line : made.output.split(QLatin1Char('\n')))
                if (line.trimmed().endsWith(suffix))
                    product = line.trimmed();
            CUBE_VERIFY2(product.startsWith(clone), qPrintable(made.output));
            products << product;
        }
        QCOMPARE(QFileInfo(products[0]).fileName(), QFileInfo(products[1]).fileName());
        const QByteArray first = sha256(products[0]);
        QVERIFY(!first.isEmpty());
        QCOMPARE(sha256(products[1]), first);
    }
};

QTEST_GUILESS_MAIN(TestReproducible)
#include "tst_reproducible.moc"
