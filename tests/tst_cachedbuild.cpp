// Stopping and rerunning the long cached builds (3rdparty/windows-qt and the like), with the small
// one of tests/fixtures/fake-build: a make or ninja project of slow steps, each written in two
// halves, built through the same scripts/lib code. A stop, however it comes, must end every
// process of the run and free its lock, and say how far it got; a rerun must go on without redoing
// a finished step or taking a half-written one for done; a second run must say that it waits; the
// progress line must fit the terminal; and two configurations must share the unpacked source.

#include "command.h"
#include "verify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString fixtures = QStringLiteral(PROJECT_SOURCE_DIR "/tests/fixtures/");

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The processes whose environment carries MARKER: everything a run started, however deep.
QStringList processesMarked(const QString &marker)
{
    QStringList found;
    const QByteArray needle = "LITCUBE_FAKE_RUN=" + marker.toUtf8();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        if (pid.toInt() <= 0)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        if (!environ.readAll().split('\0').contains(needle))
            continue;
        // A zombie has ended; its parent has not collected it yet.
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const QString state = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2, 1);
        if (state != QLatin1String("Z"))
            found << pid + QLatin1Char(' ') +
                         readAll(QStringLiteral("/proc/%1/cmdline").arg(pid))
                             .replace(QLatin1Char('\0'), QLatin1Char(' '));
    }
    return found;
}

// Whether another process holds the lock file at PATH.
bool lockHeld(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

int count(const QString &text, const QString &line)
{
    return text.split(QLatin1Char('\n')).count(line);
}

} // namespace

class TestCachedBuild : public QObject
{
    Q_OBJECT

    QTemporaryDir cache;
    QString runsFile;

    QProcessEnvironment environment(const QString &tool, const QString &marker,
                                    const QStringList &settings = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        environment.insert(QStringLiteral("FAKE_RUNS"), runsFile);
        environment.insert(QStringLiteral("FAKE_TOOL"), tool);
        environment.insert(QStringLiteral("LITCUBE_FAKE_RUN"), marker);
        // Each run is an outermost command, as typed at a terminal.
        environment.remove(QStringLiteral("LITCUBE_STOP_NOTE_FD"));
        environment.remove(QStringLiteral("COLUMNS"));
        for (const QString &setting : settings)
            environment.insert(setting.section(QLatin1Char('='), 0, 0),
                               setting.section(QLatin1Char('='), 1));
        return environment;
    }

    // Starts PROGRAM in a session and process group of its own, as a shell starts a command at a
    // terminal, so that the group can be signalled as Ctrl-C and a hang-up signal it.
    static void startInOwnGroup(QProcess &process, const QString &program,
                                const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("setsid"), {program});
    }

    QString cacheFolder() const { return cache.filePath(QStringLiteral("litcube")); }

    // The fixture's work folder for one configuration: fake-VARIANT-TOOL-HASH.
    QString workFolder(const QString &variant, const QString &tool) const
    {
        const QStringList found =
            QDir(cacheFolder())
                .entryList({QStringLiteral("fake-%1-%2-*").arg(variant, tool)}, QDir::Dirs);
        return found.size() == 1 ? cacheFolder() + QLatin1Char('/') + found.first() : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(cache.isValid());
        // A test run started in the background of a shell would pass on SIGINT ignored, and a
        // command cannot catch a signal it was started ignoring.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }

    void init()
    {
        QVERIFY(QDir(cacheFolder()).removeRecursively());
        runsFile = cache.filePath(QStringLiteral("runs"));
        QFile::remove(runsFile);
    }

    void stopEndsEverythingAndRerunGoesOn_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toGroup"); // the terminal's group, or the one process
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("status");
        const QString build = QStringLiteral("fake-build");
        const QString command = QStringLiteral("fake-command");
        const QString make = QStringLiteral("make");
        const QString ninja = QStringLiteral("ninja");
        const QString building = QStringLiteral("build");
        QTest::newRow("Ctrl-C, make") << build << make << SIGINT << true << building << 130;
        QTest::newRow("Ctrl-C, ninja") << build << ninja << SIGINT << true << building << 130;
        QTest::newRow("terminal closed, make")
            << build << make << SIGHUP << true << building << 129;
        QTest::newRow("kill, make") << build << make << SIGTERM << false << building << 143;
        QTest::newRow("kill, ninja") << build << ninja << SIGTERM << false << building << 143;
        QTest::newRow("kill of the command that runs the build")
            << command << ninja << SIGTERM << false << building << 143;
        QTest::newRow("Ctrl-C of the command that runs the build")
            << command << make << SIGINT << true << building << 130;
        QTest::newRow("Ctrl-C in the fetch")
            << build << make << SIGINT << true << QStringLiteral("fetch") << 130;
    }
    void stopEndsEverythingAndRerunGoesOn()
    {
        QFETCH(QString, program);
        QFETCH(QString, tool);
        QFETCH(int, signal);
        QFETCH(bool, toGroup);
        QFETCH(QString, stage);
        QFETCH(int, status);
        const bool inFetch = stage == QLatin1String("fetch");
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QStringList settings{QStringLiteral("FAKE_FETCH_SECONDS=") +
                                   QLatin1String(inFetch ? "60" : "0")};

        QProcess run;
        startInOwnGroup(run, fixtures + program, environment(tool, marker, settings));
        QVERIFY(run.waitForStarted());
        if (inFetch) {
            QTRY_VERIFY_WITH_TIMEOUT(readAll(runsFile).contains(QLatin1String("fetch")), 30000);
        } else {
            // Two steps done, the next two being written.
            QTRY_VERIFY_WITH_TIMEOUT(readAll(runsFile).count(QLatin1String("done ")) >= 2, 30000);
            QVERIFY(readAll(runsFile).count(QLatin1String("done ")) < 8);
        }
        QElapsedTimer sinceStop;
        sinceStop.start();
        QCOMPARE(::kill(toGroup ? -run.processId() : run.processId(), signal), 0);
        CUBE_VERIFY2(run.waitForFinished(10000), "the run did not end within 10 s of the stop");
        const QString output = QString::fromUtf8(run.readAll());
        CUBE_VERIFY2(run.exitStatus() == QProcess::NormalExit, qPrintable(output));
        CUBE_VERIFY2(run.exitCode() == status, qPrintable(output));
        QTRY_VERIFY_WITH_TIMEOUT(processesMarked(marker).isEmpty(), 10000 - sinceStop.elapsed());

        const QString lastLine = output.trimmed().section(QLatin1Char('\n'), -1);
        if (inFetch) {
            QCOMPARE(lastLine, QStringLiteral("fake-build: stopped in its fetch stage, which "
                                              "starts over; run it again to go on"));
            CUBE_VERIFY2(!output.contains(QLatin1String("failed")), qPrintable(output));
        } else {
            const QRegularExpressionMatch stopped =
                QRegularExpression(QStringLiteral("^fake-build: stopped at (\\d)/8 steps of its "
                                                  "build stage; run it again to go on$"))
                    .match(lastLine);
            CUBE_VERIFY2(stopped.hasMatch(), qPrintable(output));
            QVERIFY(stopped.captured(1).toInt() >= 2);
        }
        const QString work = workFolder(QStringLiteral("one"), tool);
        QVERIFY(!work.isEmpty());
        QVERIFY(!lockHeld(work + QStringLiteral("/.lock")));
        QVERIFY(!lockHeld(cacheFolder() + QStringLiteral("/fake-src.lock")));

        // Run again, to the end.
        const CommandResult rerun =
            runCommand(fixtures + program, {}, environment(tool, marker), QString(), 120000);
        CUBE_VERIFY2(rerun.status == 0, qPrintable(rerun.output));
        const QString runs = readAll(runsFile);
        QCOMPARE(count(runs, QStringLiteral("fetch")), inFetch ? 2 : 1);
        QCOMPARE(count(runs, QStringLiteral("configure")), 1);
        int restarted = 0;
        for (int step = 1; step <= 8; ++step) {
            const QString target = QStringLiteral("t%1.out").arg(step);
            QCOMPARE(count(runs, QStringLiteral("done ") + target), 1);
            restarted += count(runs, QStringLiteral("start ") + target) - 1;
            QCOMPARE(readAll(work + QStringLiteral("/prefix/") + target),
                     QStringLiteral("first half\nsource text\nsecond half\n"));
        }
        // The steps the stop caught half-written were made again.
        if (!inFetch)
            CUBE_VERIFY2(restarted > 0, qPrintable(runs));
    }

    void secondRunWaits_data()
    {
        QTest::addColumn<bool>("firstStops");
        QTest::newRow("the first run stops: the second goes on") << true;
        QTest::newRow("the first run finishes: the second uses its build") << false;
    }
    void secondRunWaits()
    {
        QFETCH(bool, firstStops);
        const QString tool = QStringLiteral("make");
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QProcessEnvironment slow =
            environment(tool, marker, {QStringLiteral("FAKE_STEP_SECONDS=2")});
        QProcess first;
        startInOwnGroup(first, fixtures + QStringLiteral("fake-build"), slow);
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(runsFile).contains(QLatin1String("start ")), 30000);

        QProcess second;
        startInOwnGroup(second, fixtures + QStringLiteral("fake-build"), slow);
        QVERIFY(second.waitForStarted());
        QString said;
        const QString waiting = QStringLiteral("fake-build: another run (pid %1) builds this; "
                                               "waiting since ")
                                    .arg(first.processId());
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(second.readAll())).contains(waiting),
                                 5000);
        CUBE_VERIFY2(!said.contains(QLatin1String("fake-build: build")), qPrintable(said));

        if (firstStops)
            QCOMPARE(::kill(first.processId(), SIGTERM), 0);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), firstStops ? 143 : 0);
        QVERIFY(second.waitForFinished(60000));
        said += QString::fromUtf8(second.readAll());
        CUBE_VERIFY2(second.exitCode() == 0, qPrintable(said));
        CUBE_VERIFY2(said.contains(firstStops
                                       ? QLatin1String("the other run stopped; going on from where "
                                                       "it got to")
                                       : QLatin1String("the other run finished it")),
                     qPrintable(said));
        CUBE_VERIFY2(said.trimmed().endsWith(workFolder(QStringLiteral("one"), tool) +
                                             QStringLiteral("/prefix")),
                     qPrintable(said));
        const QString runs = readAll(runsFile);
        QCOMPARE(count(runs, QStringLiteral("configure")), 1);
        for (int step = 1; step <= 8; ++step)
            QCOMPARE(count(runs, QStringLiteral("done t%1.out").arg(step)), 1);
    }

    void progressFitsTheTerminal_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("waiting"); // the line of a run waiting for another
        QTest::newRow("building, 40 columns") << 40 << false;
        QTest::newRow("building, 80 columns") << 80 << false;
        QTest::newRow("waiting, 40 columns") << 40 << true;
        QTest::newRow("waiting, 80 columns") << 80 << true;
    }
    void progressFitsTheTerminal()
    {
        QFETCH(int, columns);
        QFETCH(bool, waiting);
        const QString tool = QStringLiteral("ninja");
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QProcessEnvironment slow =
            environment(tool, marker, {QStringLiteral("FAKE_STEP_SECONDS=3")});
        QProcess first;
        if (waiting) {
            startInOwnGroup(first, fixtures + QStringLiteral("fake-build"), slow);
            QVERIFY(first.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(readAll(runsFile).contains(QLatin1String("start ")), 30000);
        }
        // script(1) gives the run a pseudo-terminal of the size set; what the run wrote to it
        // comes out on script's standard output.
        QProcess onTerminal;
        onTerminal.setProcessEnvironment(slow);
        onTerminal.start(QStringLiteral("script"),
                         {QStringLiteral("-qfec"),
                          QStringLiteral("stty cols %1 rows 24; exec '%2'")
                              .arg(columns)
                              .arg(fixtures + QStringLiteral("fake-build")),
                          QStringLiteral("/dev/null")});
        QVERIFY(onTerminal.waitForStarted());
        QVERIFY(onTerminal.waitForFinished(120000));
        if (waiting)
            QVERIFY(first.waitForFinished(60000));
        const QString output = QString::fromUtf8(onTerminal.readAllStandardOutput());
        CUBE_VERIFY2(onTerminal.exitCode() == 0, qPrintable(output));

        const QString label =
            QLatin1String(waiting ? "fake-build: waiting" : "fake-build: build: ");
        int progressLines = 0;
        const QStringList pieces = QString(output)
                                       .remove(QStringLiteral("\x1b[K"))
                                       .split(QRegularExpression(QStringLiteral("[\r\n]")));
        for (const QString &piece : pieces) {
            if (piece.startsWith(label)) {
                // Rewritten in place, so never wrapped (nor ending in the last column).
                ++progressLines;
                CUBE_VERIFY2(piece.size() < columns, qPrintable(piece));
            } else if (!piece.startsWith(QLatin1String("    "))) {
                // The other lines are readable at 80 columns; paths have lines of their own.
                CUBE_VERIFY2(piece.size() <= 80, qPrintable(piece));
            }
        }
        CUBE_VERIFY2(progressLines >= 2, qPrintable(output));
    }

    void configurationsShareTheSource()
    {
        const QString tool = QStringLiteral("make");
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A long build of one configuration, whose steps read the source as they end...
        QProcess longer;
        startInOwnGroup(longer, fixtures + QStringLiteral("fake-build"),
                        environment(tool, marker,
                                    {QStringLiteral("FAKE_VARIANT=long"),
                                     QStringLiteral("FAKE_STEP_SECONDS=2")}));
        QVERIFY(longer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(runsFile).contains(QLatin1String("start ")), 30000);
        // ...and a short one of another, which ends meanwhile and must leave the source be.
        const CommandResult shorter = runCommand(
            fixtures + QStringLiteral("fake-build"), {},
            environment(tool, marker,
                        {QStringLiteral("FAKE_VARIANT=short"), QStringLiteral("FAKE_STEPS=2")}),
            QString(), 60000);
        CUBE_VERIFY2(shorter.status == 0, qPrintable(shorter.output));
        QVERIFY(longer.state() == QProcess::Running);
        const QString source = cacheFolder() + QStringLiteral("/fake-src/input.txt");
        QVERIFY(QFile::exists(source));

        QVERIFY(longer.waitForFinished(120000));
        const QString output = QString::fromUtf8(longer.readAll());
        CUBE_VERIFY2(longer.exitCode() == 0, qPrintable(output));
        QCOMPARE(count(readAll(runsFile), QStringLiteral("fetch")), 1);
        // The last one to finish removes it.
        QVERIFY(!QFile::exists(source));
    }

    // The npm packages the tests use are installed into the cache once: an install that fails
    // must stop the command that asked for it, and leave nothing taken for installed later.
    void failedNpmInstallIsNotKept()
    {
        QProcessEnvironment failing = environment(QStringLiteral("make"), QString());
        failing.insert(QStringLiteral("PATH"), fixtures + QStringLiteral("failing-npm:") +
                                                   failing.value(QStringLiteral("PATH")));
        const CommandResult run =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/validate-sbom"),
                       {fixtures + QStringLiteral("fake-build")}, failing, QString(), 120000);
        CUBE_VERIFY2(run.status != 0, qPrintable(run.output));
        CUBE_VERIFY2(run.output.contains(QLatin1String("npm ci could not install")),
                     qPrintable(run.output));
        CUBE_VERIFY2(!run.output.contains(QLatin1String("Cannot find module")),
                     qPrintable(run.output));
        const QStringList installs =
            QDir(cacheFolder()).entryList({QStringLiteral("sbom-check-*")}, QDir::Dirs);
        QCOMPARE(installs.size(), 1);
        QVERIFY(!QFile::exists(cacheFolder() + QLatin1Char('/') + installs.first() +
                               QStringLiteral("/.complete")));
    }
};

QTEST_GUILESS_MAIN(TestCachedBuild)
#include "tst_cachedbuild.moc"
