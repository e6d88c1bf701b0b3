// What the scripts ask apt and dpkg about packages (scripts/lib/packages.sh), where the answer
// decides which sources a cached build is made from: a failed query is never read as an answer.
// apt is pointed (APT_CONFIG) at a private list folder and sources list, so that its lists can be
// made unreadable and their lock held, as an `apt-get update` alongside holds it, without racing a
// real install: a query fails at once saying so; one made while the lock is held waits, and gets
// the right answer once the lists are whole and the lock let go; one whose lock stays held gives
// up after its bound, saying so. What the installed Mesa depends on is dpkg's answer.

#include "command.h"
#include "release.h"
#include "verify.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString packagesLibrary = QStringLiteral(PROJECT_SOURCE_DIR "/scripts/lib/packages.sh");

// Holds an fcntl lock on FILE, as apt holds its own, until its standard input closes; then
// writes FIX (an empty sources list: the lists whole) and lets go.
const char *const lockHolder = R"(
import fcntl, sys
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
open(sys.argv[2], "w").close()
fcntl.lockf(lock, fcntl.LOCK_UN)
)";
} // namespace

class TestPackageQuery : public QObject
{
    Q_OBJECT

    QTemporaryDir apt;

    QString file(const QString &name) const { return apt.filePath(name); }
    // The environment with apt's lists and sources in the private folder.
    QProcessEnvironment environment(const QStringList &settings = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APT_CONFIG"), file(QStringLiteral("apt.conf")));
        for (const QString &setting : settings)
            environment.insert(setting.section(QLatin1Char('='), 0, 0),
                               setting.section(QLatin1Char('='), 1));
        return environment;
    }
    void breakLists() const
    {
        QVERIFY(writeFile(file(QStringLiteral("sources.list")), "not a sources line\n"));
    }
    // source_version libc6, started in `query`.
    void startQuery(QProcess &query, const QStringList &settings = {}) const
    {
        query.setProcessEnvironment(environment(settings));
        query.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("set -euo pipefail; source \"$1\"; source_version libc6"),
                     QStringLiteral("bash"), packagesLibrary});
    }
    // Waits for `query` to end and puts what it said into *said: whether it failed without an
    // answer, saying that it could not ask apt and `why`.
    static bool failedSaying(QProcess &query, const char *why, QString *said)
    {
        const bool ended = query.waitForFinished(60000);
        *said = QString::fromUtf8(query.readAllStandardError());
        return ended && query.exitCode() != 0 && query.readAllStandardOutput().isEmpty() &&
               said->contains(QLatin1String("could not ask apt:")) &&
               said->contains(QLatin1String(why));
    }
    // Starts the lock holder on the lists' lock and waits until it holds it.
    bool holdLock(QProcess &holder) const
    {
        holder.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(lockHolder),
                      file(QStringLiteral("lists/lock")), file(QStringLiteral("sources.list"))});
        return holder.waitForStarted() && holder.waitForReadyRead(10000) &&
               holder.readAll().startsWith("locked");
    }
    // The machine's own architecture's package NAME: with ARM's libraries installed beside
    // (the ARM suite's), dpkg answers for each architecture.
    static QString native(const QString &name)
    {
        return name + QLatin1Char(':') +
               runCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")})
                   .output.trimmed();
    }
    static QString installedSourceVersion()
    {
        return runCommand(QStringLiteral("dpkg-query"),
                          {QStringLiteral("-W"), QStringLiteral("-f=${source:Version}"),
                           native(QStringLiteral("libc6"))})
            .output.trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(apt.isValid());
        QVERIFY(QDir().mkpath(file(QStringLiteral("lists/partial"))));
        QVERIFY(QDir().mkpath(file(QStringLiteral("parts"))));
        QVERIFY(
            writeFile(file(QStringLiteral("apt.conf")),
                      QStringLiteral("Dir::State::lists \"%1/\";\n"
                                     "Dir::Etc::sourcelist \"%2\";\n"
                                     "Dir::Etc::sourceparts \"%3\";\n"
                                     "Dir::Cache::pkgcache \"\";\n"
                                     "Dir::Cache::srcpkgcache \"\";\n")
                          .arg(file(QStringLiteral("lists")), file(QStringLiteral("sources.list")),
                               file(QStringLiteral("parts")))
                          .toUtf8()));
        QVERIFY(!installedSourceVersion().isEmpty());
    }

    void unreadableListsAreSaidNotAnswered()
    {
        breakLists();
        QProcess query;
        startQuery(query);
        QString said;
        CUBE_VERIFY2(failedSaying(query, "source list", &said), qPrintable(said));
        CUBE_VERIFY2(!said.contains(QLatin1String("locked")), qPrintable(said));
    }

    void queryWaitsWhileTheListsAreLocked()
    {
        breakLists();
        QProcess holder;
        QVERIFY(holdLock(holder));
        QProcess query;
        startQuery(query);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += query.readAllStandardError()).contains("locked by another"), 30000);
        QVERIFY(query.state() == QProcess::Running);
        // The update alongside ends: the lists are whole, the lock let go.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(query.waitForFinished(60000));
        said += query.readAllStandardError();
        CUBE_VERIFY2(query.exitCode() == 0, said.constData());
        QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()).trimmed(),
                 installedSourceVersion());
    }

    void queryGivesUpWhenTheLockStays()
    {
        breakLists();
        QProcess holder;
        QVERIFY(holdLock(holder));
        QProcess query;
        startQuery(query, {QStringLiteral("APT_QUERY_WAIT=2")});
        QString said;
        CUBE_VERIFY2(failedSaying(query, "still locked", &said), qPrintable(said));
        holder.kill();
        holder.waitForFinished();
    }

    // The LLVM of the machine's Mesa, from what dpkg has installed; a package that is not
    // installed is said to be so.
    void installedDependency_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("found");
        QTest::newRow("Mesa's LLVM") << "libgl1-mesa-dri"
                                     << "libllvm[0-9]+" << true;
        QTest::newRow("nothing of that name") << "libgl1-mesa-dri"
                                              << "no-such-[0-9]+" << false;
        QTest::newRow("a package not installed") << "litcube-no-such-package"
                                                 << "libc6" << false;
    }
    void installedDependency()
    {
        QFETCH(QString, package);
        QFETCH(QString, pattern);
        QFETCH(bool, found);
        const CommandResult answer = runCommand(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("set -euo pipefail; source \"$1\"; installed_dependency \"$2\" \"$3\""),
             QStringLiteral("bash"), packagesLibrary, package, pattern});
        if (!found) {
            CUBE_VERIFY2(answer.status != 0 && answer.output.startsWith(QLatin1String("error: ")),
                         qPrintable(answer.output));
            return;
        }
        CUBE_VERIFY2(answer.status == 0, qPrintable(answer.output));
        const QString name = answer.lastLine().trimmed();
        QVERIFY(QRegularExpression(QStringLiteral("^libllvm[0-9]+$")).match(name).hasMatch());
        const CommandResult status =
            runCommand(QStringLiteral("dpkg-query"),
                       {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), native(name)});
        QCOMPARE(status.output.trimmed(), QStringLiteral("install ok installed"));
    }
};

QTEST_GUILESS_MAIN(TestPackageQuery)
#include "tst_packagequery.moc"
