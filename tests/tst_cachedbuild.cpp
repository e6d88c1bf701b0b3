// Stopping and rerunning the long cached builds (3rdparty/windows-qt and the like), with the small
// one of tests/fixtures/fake-build: a make or ninja project of slow steps, each written in two
// halves, built through the same scripts/lib code. A stop, however it comes, must end every
// process of the run and free its lock, and say how far it got; a rerun must go on without redoing
// a finished step or taking a half-written one for done; a second run must say that it waits; the
// progress line must fit the terminal; and two configurations must share the unpacked source. A
// build killed without warning must still finish right; the key, the build record and the list of
// what was compiled must be what they say or stop the build.

#include "command.h"
#include "verify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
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

    // A build whose whole tree was killed (SIGKILL: a power cut, the OOM killer, a CI runner's last
    // resort), so that nothing could clean up, must still finish right on the next run: ninja goes
    // on, as its log holds only finished steps; make would take a half-written target for a
    // finished one, so its build starts over.
    void killedWithoutWarningFinishesRight_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("configures");
        QTest::addColumn<QString>("said");
        QTest::newRow("make") << QStringLiteral("make") << 2
                              << QStringLiteral("fake-build: make takes half-written files for "
                                                "finished ones, so it starts over");
        QTest::newRow("ninja") << QStringLiteral("ninja") << 1
                               << QStringLiteral("fake-build: ninja goes on from the steps it "
                                                 "finished");
    }
    void killedWithoutWarningFinishesRight()
    {
        QFETCH(QString, tool);
        QFETCH(int, configures);
        QFETCH(QString, said);
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess run;
        startInOwnGroup(run, fixtures + QStringLiteral("fake-build"), environment(tool, marker));
        QVERIFY(run.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readAll(runsFile).count(QLatin1String("done ")) >= 2, 30000);
        // Every process of the run, however deep, as at once as a sweep allows; processes that
        // start meanwhile are caught by the next sweep.
        for (QStringList left = processesMarked(marker); !left.isEmpty();
             left = processesMarked(marker)) {
            for (const QString &process : left)
                ::kill(process.section(QLatin1Char(' '), 0, 0).toInt(), SIGKILL);
        }
        QVERIFY(run.waitForFinished(10000));
        QVERIFY(readAll(runsFile).count(QLatin1String("done ")) < 8);

        const CommandResult rerun = runCommand(fixtures + QStringLiteral("fake-build"), {},
                                               environment(tool, marker), QString(), 120000);
        CUBE_VERIFY2(rerun.status == 0, qPrintable(rerun.output));
        // What a run never stopped makes, every target whole...
        const QString prefix = workFolder(QStringLiteral("one"), tool) + QStringLiteral("/prefix/");
        for (int step = 1; step <= 8; ++step)
            QCOMPARE(readAll(prefix + QStringLiteral("t%1.out").arg(step)),
                     QStringLiteral("first half\nsource text\nsecond half\n"));
        // ...configured again where make's tree could not be trusted, and said why.
        QCOMPARE(count(readAll(runsFile), QStringLiteral("configure")), configures);
        CUBE_VERIFY2(rerun.output.contains(QStringLiteral("fake-build: the last run ended without "
                                                          "warning in its build stage;\n") +
                                           said + QLatin1Char('\n')),
                     qPrintable(rerun.output));
    }

    // On a terminal, the stop line starts a row of its own: Ctrl-C typed while the progress line
    // is shown (the terminal echoes ^C after it) must not leave the line written onto that row.
    void stopLineStartsItsOwnRow()
    {
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess onTerminal;
        onTerminal.setProcessEnvironment(
            environment(QStringLiteral("ninja"), marker, {QStringLiteral("FAKE_STEP_SECONDS=3")}));
        onTerminal.start(QStringLiteral("script"),
                         {QStringLiteral("-qfec"),
                          QStringLiteral("stty cols 80 rows 24; exec '%1'")
                              .arg(fixtures + QStringLiteral("fake-build")),
                          QStringLiteral("/dev/null")});
        QVERIFY(onTerminal.waitForStarted());
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(onTerminal.readAllStandardOutput()))
                                     .contains(QLatin1String("fake-build: build: ")),
                                 30000);
        // Typed at the terminal: its line discipline echoes ^C and interrupts the foreground group.
        onTerminal.write("\x03");
        QVERIFY(onTerminal.waitForFinished(20000));
        output += QString::fromUtf8(onTerminal.readAllStandardOutput());
        CUBE_VERIFY2(onTerminal.exitCode() == 130, qPrintable(output));
        const int stop = output.lastIndexOf(QLatin1String("fake-build: stopped at "));
        CUBE_VERIFY2(stop > 0, qPrintable(output));
        // What comes before it on the screen: a line's end, or the row cleared (carriage return,
        // erase to the end of the line) and nothing written after that.
        const QString before = output.left(stop);
        CUBE_VERIFY2(before.endsWith(QLatin1Char('\n')) ||
                         before.endsWith(QLatin1String("\r\x1b[K")),
                     qPrintable(before.right(200)));
    }

    // A key that names a function that is not there would leave that step out of the hash: a
    // change to it would not rebuild the part.
    void keyNamesOnlyFunctions_data()
    {
        QTest::addColumn<QString>("functions");
        QTest::addColumn<bool>("made");
        QTest::newRow("defined") << QStringLiteral("configure_project build_project") << true;
        QTest::newRow("one misspelt") << QStringLiteral("configure_project biuld_project") << false;
    }
    void keyNamesOnlyFunctions()
    {
        QFETCH(QString, functions);
        QFETCH(bool, made);
        const CommandResult key =
            runCommand(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("set -euo pipefail; source '%1/scripts/lib/cached-build.sh';"
                                       "configure_project() { :; }; build_project() { :; };"
                                       "key=$(cache_key fake 1 -- option -- %2); echo \"key $key\"")
                            .arg(QStringLiteral(PROJECT_SOURCE_DIR), functions)},
                       environment(QStringLiteral("make"), QString()));
        if (made) {
            CUBE_VERIFY2(key.status == 0, qPrintable(key.output));
            QVERIFY(QRegularExpression(QStringLiteral("^key fake-1-[0-9a-f]{12}$"))
                        .match(key.lastLine())
                        .hasMatch());
        } else {
            CUBE_VERIFY2(key.status != 0, qPrintable(key.output));
            CUBE_VERIFY2(key.output.contains(QLatin1String("biuld_project")),
                         qPrintable(key.output));
            QVERIFY(!key.output.contains(QLatin1String("key fake-")));
        }
    }

    // The build record is JSON that the release's notice and SBOM writers load: a note or an
    // option of any text must load unchanged, the cache's folder written as <cache>.
    void buildRecordLoadsUnchanged()
    {
        const QString note = QStringLiteral("two\nlines,\ta tab, a \"quote\", a \\ and a \x01");
        const QString option = QStringLiteral("-DPATH=") + cacheFolder() + QStringLiteral("/x\r");
        const QString file = cache.filePath(QStringLiteral("record/build.json"));
        const CommandResult write = runCommand(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("set -euo pipefail; source '%1/scripts/lib/build-record.sh';"
                            "write_build_record --note \"$1\" \"$2\" name 1 source 1 compiler "
                            "command \"$3\"")
                 .arg(QStringLiteral(PROJECT_SOURCE_DIR)),
             QStringLiteral("bash"), note, file, option},
            environment(QStringLiteral("make"), QString()));
        CUBE_VERIFY2(write.status == 0, qPrintable(write.output));
        QFile record(file);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonObject json = QJsonDocument::fromJson(record.readAll(), &error).object();
        CUBE_VERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(json.value(QLatin1String("note")).toString(), note);
        QCOMPARE(json.value(QLatin1String("options")).toVariant().toStringList(),
                 QStringList{QStringLiteral("-DPATH=<cache>/x\r")});
        QCOMPARE(json.value(QLatin1String("name")).toString(), QStringLiteral("name"));
    }

    // What a build cost stays in its record: each stage's CPU time, its processes' own (two
    // steps of 3e7 loop iterations, about 0.4 s each here, against a few milliseconds without),
    // and the total; a later run of the complete build leaves the record as it was.
    void recordKeepsCpuTime()
    {
        const QString marker = QStringLiteral("cpu");
        const QProcessEnvironment settings =
            environment(QStringLiteral("ninja"), marker,
                        {QStringLiteral("FAKE_STEPS=2"), QStringLiteral("FAKE_STEP_SECONDS=0"),
                         QStringLiteral("FAKE_BURN=30000000")});
        const CommandResult first =
            runCommand(fixtures + QStringLiteral("fake-build"), {}, settings);
        CUBE_VERIFY2(first.status == 0, qPrintable(first.output));
        QFile file(first.lastLine().trimmed() + QStringLiteral("/share/litcube/build.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonObject record = QJsonDocument::fromJson(bytes, &error).object();
        CUBE_VERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(record.value(QLatin1String("name")).toString(), QStringLiteral("fake"));
        const QJsonObject cpu = record.value(QLatin1String("cpu_seconds")).toObject();
        QCOMPARE(cpu.keys(), (QStringList{QStringLiteral("build"), QStringLiteral("configure"),
                                          QStringLiteral("fetch"), QStringLiteral("install"),
                                          QStringLiteral("total")}));
        const double build = cpu.value(QLatin1String("build")).toDouble();
        CUBE_VERIFY2(build > 0.2, qPrintable(QString::fromUtf8(bytes)));
        double stages = 0;
        for (const QString &stage : cpu.keys())
            if (stage != QLatin1String("total"))
                stages += cpu.value(stage).toDouble();
        QVERIFY(qAbs(cpu.value(QLatin1String("total")).toDouble() - stages) < 0.01);
        const CommandResult again =
            runCommand(fixtures + QStringLiteral("fake-build"), {}, settings);
        CUBE_VERIFY2(again.status == 0, qPrintable(again.output));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    // The list of what was compiled, from which the notices' attributions are made, must be
    // the build's or nothing: a listing that fails stops the step.
    void compiledFilesOrFailure_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("listed");
        QTest::newRow("a built program") << QStringLiteral("program") << true;
        QTest::newRow("a target ninja does not know") << QStringLiteral("programme") << false;
        QTest::newRow("a target of no object file") << QStringLiteral("main.c") << false;
    }
    void compiledFilesOrFailure()
    {
        QFETCH(QString, target);
        QFETCH(bool, listed);
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(tree.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        write(QStringLiteral("part.h"), "int part(void);\n");
        write(QStringLiteral("main.c"), "#include \"part.h\"\nint main(void) { return part(); }\n");
        write(QStringLiteral("part.c"), "#include \"part.h\"\nint part(void) { return 0; }\n");
        write(QStringLiteral("build.ninja"),
              "rule cc\n  command = cc -MD -MF $out.d -c $in -o $out\n  deps = gcc\n"
              "  depfile = $out.d\nrule link\n  command = cc $in -o $out\n"
              "build main.o: cc main.c\nbuild part.o: cc part.c\n"
              "build program: link main.o part.o\n");
        const CommandResult built =
            runCommand(QStringLiteral("ninja"), {QStringLiteral("-C"), tree.path()});
        CUBE_VERIFY2(built.status == 0, qPrintable(built.output));

        const CommandResult files = runCommand(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("set -euo pipefail; source '%1/scripts/lib/build-record.sh';"
                            "files=$(ninja_compiled_files \"$1\" \"$2\"); echo \"$files\"")
                 .arg(QStringLiteral(PROJECT_SOURCE_DIR)),
             QStringLiteral("bash"), tree.path(), target});
        if (listed) {
            CUBE_VERIFY2(files.status == 0, qPrintable(files.output));
            // The compiler's own headers (stdc-predef.h) are listed too, by their absolute paths.
            QStringList own = files.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            own.erase(std::remove_if(own.begin(), own.end(),
                                     [](const QString &file) {
                                         return file.startsWith(QLatin1String("/usr/"));
                                     }),
                      own.end());
            QCOMPARE(own, (QStringList{QStringLiteral("main.c"), QStringLiteral("part.c"),
                                       QStringLiteral("part.h")}));
        } else {
            CUBE_VERIFY2(files.status != 0, qPrintable(files.output));
            CUBE_VERIFY2(files.output.contains(QLatin1String("error: ")), qPrintable(files.output));
        }
    }

    // A cache whose path holds a space and a letter beyond ASCII (a home folder named so) builds;
    // where a tool cannot work there (debootstrap's chroot and Qt 5's configure fail on the space;
    // LLVM's compiler flags and Mesa's llvm-config answers are split on it), the command says so
    // at once, with the way out, and builds nothing.
    void cacheFolderWithSpaceAndAccent_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("tool"); // the one that cannot work there; empty: it builds
        QTest::newRow("a build whose tools work there")
            << QStringLiteral("tests/fixtures/fake-build") << QString();
        QTest::newRow("a Debian root")
            << QStringLiteral("tests/support/debian-root") << QStringLiteral("debootstrap");
        QTest::newRow("Qt for Windows")
            << QStringLiteral("3rdparty/windows-qt") << QStringLiteral("Qt's configure");
        QTest::newRow("LLVM for Windows")
            << QStringLiteral("3rdparty/windows-llvm") << QStringLiteral("CMake's compiler flags");
        QTest::newRow("Mesa for Windows") << QStringLiteral("3rdparty/windows-mesa")
                                          << QStringLiteral("meson's use of llvm-config");
    }
    void cacheFolderWithSpaceAndAccent()
    {
        QFETCH(QString, command);
        QFETCH(QString, tool);
        const QString folder = cache.filePath(QStringLiteral("a cach\u00e9"));
        QVERIFY(QDir(folder).removeRecursively());
        const QStringList settings{QStringLiteral("XDG_CACHE_HOME=") + folder,
                                   QStringLiteral("FAKE_STEP_SECONDS=0")};
        const QProcessEnvironment odd = environment(QStringLiteral("make"), QString(), settings);
        QElapsedTimer took;
        took.start();
        const CommandResult run = runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/") + command, {},
                                             odd, QString(), 120000);
        if (tool.isEmpty()) {
            CUBE_VERIFY2(run.status == 0, qPrintable(run.output));
            QVERIFY(run.lastLine().startsWith(folder + QStringLiteral("/litcube/fake-one-make-")));
            QCOMPARE(readAll(run.lastLine() + QStringLiteral("/t8.out")),
                     QStringLiteral("first half\nsource text\nsecond half\n"));
            return;
        }
        CUBE_VERIFY2(run.status == 1, qPrintable(run.output));
        CUBE_VERIFY2(run.output.startsWith(QStringLiteral("error: ") + tool +
                                           QStringLiteral(" cannot work in ") + folder +
                                           QStringLiteral("/litcube: its path holds a space\n")) &&
                         run.output.contains(QLatin1String("set XDG_CACHE_HOME")),
                     qPrintable(run.output));
        QVERIFY(took.elapsed() < 20000);
        // Nothing was made there.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/litcube")));
    }

    // scripts/bench --wine makes the release first: stopped while that builds its cached parts
    // (an empty cache), it must end within 10 s, the build with it, and say where it stopped.
    void benchStopsWhileTheReleaseBuilds()
    {
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess bench;
        bench.setProcessEnvironment(environment(QStringLiteral("make"), marker));
        bench.setProcessChannelMode(QProcess::MergedChannels);
        bench.start(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/bench"),
                    {QStringLiteral("--wine"), cache.filePath(QStringLiteral("other.zip"))});
        QVERIFY(bench.waitForStarted());
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(bench.readAll()))
                                     .contains(QLatin1String("windows-qt: fetch, logged in")),
                                 120000);
        QElapsedTimer sinceStop;
        sinceStop.start();
        QCOMPARE(::kill(bench.processId(), SIGTERM), 0);
        CUBE_VERIFY2(bench.waitForFinished(10000), "scripts/bench ran on 10 s after SIGTERM");
        output += QString::fromUtf8(bench.readAll());
        CUBE_VERIFY2(bench.exitStatus() == QProcess::NormalExit && bench.exitCode() == 143,
                     qPrintable(output));
        QTRY_VERIFY_WITH_TIMEOUT(processesMarked(marker).isEmpty(), 10000 - sinceStop.elapsed());
        QCOMPARE(output.trimmed().section(QLatin1Char('\n'), -1),
                 QStringLiteral("windows-qt: stopped in its fetch stage, which starts over; run "
                                "it again to go on"));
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
