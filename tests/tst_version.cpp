// Where a build's version comes from: the history of the project's own checkout, or none. A small
// project made of the version's files (cmake/version.cmake and the release scripts' library),
// with a history of three commits, placed as builders place a source tree: cloned, as a worktree,
// as a submodule, shallow, with changes, unpacked alone, and unpacked inside another repository
// with a history of its own. For each: what cmake/version.cmake gives (build number, commit and
// state) and warns, what the release scripts take as the release files' date (commit_epoch), and
// what the suite's own helpers take for the project's checkout.

#include "command.h"
#include "release.h"
#include "verify.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
CommandResult git(const QString &folder, const QStringList &arguments)
{
    return runCommand(QStringLiteral("git"),
                      QStringList{QStringLiteral("-C"), folder, QStringLiteral("-c"),
                                  QStringLiteral("user.name=test"), QStringLiteral("-c"),
                                  QStringLiteral("user.email=test@example.org"),
                                  QStringLiteral("-c"),
                                  QStringLiteral("protocol.file.allow=always")} +
                          arguments);
}

// The files of the project the version depends on, copied from this source tree into `folder`.
bool copyVersionFiles(const QString &folder)
{
    for (const char *file :
         {"cmake/version.cmake", "scripts/lib/base.sh", "scripts/lib/release.sh"}) {
        const QString to = folder + QLatin1Char('/') + QLatin1String(file);
        if (!QDir().mkpath(QFileInfo(to).path()) ||
            !QFile::copy(QStringLiteral(PROJECT_SOURCE_DIR "/") + QLatin1String(file), to))
            return false;
    }
    return true;
}
} // namespace

class TestVersion : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString project; // the small project, three commits
    QString outer;   // an unrelated repository, two commits
    QString projectHead;

    QString path(const QString &name) const { return work.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        project = path(QStringLiteral("project"));
        outer = path(QStringLiteral("outer"));
        for (const QString &repository : {project, outer})
            QCOMPARE(
                git(work.path(), {QStringLiteral("init"), QStringLiteral("-q"), repository}).status,
                0);
        QVERIFY(copyVersionFiles(project));
        QCOMPARE(git(project, {QStringLiteral("add"), QStringLiteral(".")}).status, 0);
        // The project's history, three commits; the other repository's, two of its own.
        for (const auto &[repository, count] : {std::pair{project, 3}, std::pair{outer, 2}})
            for (int commit = 0; commit < count; ++commit)
                QCOMPARE(git(repository, {QStringLiteral("commit"), QStringLiteral("-q"),
                                          QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                                          QStringLiteral("commit %1").arg(commit)})
                             .status,
                         0);
        projectHead = git(project, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")})
                          .lastLine()
                          .trimmed();
        QVERIFY(!projectHead.isEmpty());

        // The places a builder puts the source tree.
        const auto ok = [](const CommandResult &result) { return result.status == 0; };
        QVERIFY(ok(git(work.path(), {QStringLiteral("clone"), QStringLiteral("-q"), project,
                                     path(QStringLiteral("clone"))})));
        QVERIFY(ok(
            git(project, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"),
                          QStringLiteral("--detach"), path(QStringLiteral("worktree"))})));
        QVERIFY(ok(git(work.path(),
                       {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--depth=1"),
                        QStringLiteral("file://") + project, path(QStringLiteral("shallow"))})));
        QVERIFY(ok(git(work.path(), {QStringLiteral("clone"), QStringLiteral("-q"), project,
                                     path(QStringLiteral("modified"))})));
        QVERIFY(writeFile(path(QStringLiteral("modified/scripts/lib/base.sh")),
                          QByteArrayLiteral("# changed\n")));
        // A submodule, in a repository of its own with its own history (the outer one's clone).
        const QString super = path(QStringLiteral("super"));
        QVERIFY(
            ok(git(work.path(), {QStringLiteral("clone"), QStringLiteral("-q"), outer, super})));
        QVERIFY(ok(git(super, {QStringLiteral("submodule"), QStringLiteral("-q"),
                               QStringLiteral("add"), project, QStringLiteral("litcube")})));
        // Unpacked, as from a tarball: alone, and inside the unrelated repository.
        QVERIFY(copyVersionFiles(path(QStringLiteral("tarball"))));
        QVERIFY(copyVersionFiles(outer + QStringLiteral("/vendor/litcube")));
    }

    void versionOfTheTree_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("build");  // the number, or 0
        QTest::addColumn<bool>("hasCommit"); // whether the project's HEAD is named
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("warning"); // what the warning says, or nothing
        QTest::newRow("a clone") << "clone"
                                 << "3" << true << "commit" << QString();
        QTest::newRow("a worktree") << "worktree"
                                    << "3" << true << "commit" << QString();
        QTest::newRow("a submodule") << "super/litcube"
                                     << "3" << true << "commit" << QString();
        QTest::newRow("uncommitted changes") << "modified"
                                             << "3" << true << "modified"
                                             << "Uncommitted changes";
        QTest::newRow("a shallow clone") << "shallow"
                                         << "0" << true << "shallow"
                                         << "shallow";
        QTest::newRow("a tarball alone") << "tarball"
                                         << "0" << false << "no-git"
                                         << "Not a git";
        QTest::newRow("a tarball inside another repository") << "outer/vendor/litcube"
                                                             << "0" << false << "no-git"
                                                             << "inside the repository at";
    }
    void versionOfTheTree()
    {
        QFETCH(QString, tree);
        QFETCH(QString, build);
        QFETCH(bool, hasCommit);
        QFETCH(QString, state);
        QFETCH(QString, warning);
        const QString folder = path(tree);
        const CommandResult version =
            runCommand(QStringLiteral("cmake"),
                       {QStringLiteral("-DSOURCE_DIR=") + folder, QStringLiteral("-P"),
                        folder + QStringLiteral("/cmake/version.cmake")});
        QCOMPARE(version.status, 0);
        const QRegularExpressionMatch given =
            QRegularExpression(QStringLiteral("-DLITCUBE_GIVEN_SOURCE=(\\d+),(\\w+),([a-z-]+)"))
                .match(version.output);
        CUBE_VERIFY2(given.hasMatch(), qPrintable(version.output));
        QCOMPARE(given.captured(1), build);
        QCOMPARE(given.captured(2), hasCommit ? projectHead : QStringLiteral("unknown"));
        QCOMPARE(given.captured(3), state);
        // The warning is wrapped by CMake: read with its lines joined.
        const QString said = version.output.simplified();
        if (warning.isEmpty())
            CUBE_VERIFY2(!said.contains(QLatin1String("Warning")), qPrintable(version.output));
        else
            CUBE_VERIFY2(said.contains(warning), qPrintable(version.output));
        if (tree.startsWith(QLatin1String("outer/")))
            CUBE_VERIFY2(said.contains(outer), qPrintable(version.output));
    }

    // The release files' date is the project's commit time; a tree that is not a checkout of its
    // own has none, and the release scripts stop saying so, naming the repository it is in.
    void releaseDate_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<bool>("dated");
        QTest::addColumn<QString>("said");
        QTest::newRow("a clone") << "clone" << true << QString();
        QTest::newRow("a worktree") << "worktree" << true << QString();
        QTest::newRow("a submodule") << "super/litcube" << true << QString();
        QTest::newRow("a tarball alone") << "tarball" << false << "is not a git checkout";
        QTest::newRow("a tarball inside another repository")
            << "outer/vendor/litcube" << false << "inside the repository at";
    }
    void releaseDate()
    {
        QFETCH(QString, tree);
        QFETCH(bool, dated);
        QFETCH(QString, said);
        const QString folder = path(tree);
        const CommandResult epoch = runCommand(
            QStringLiteral("bash"),
            {QStringLiteral("-c"), QStringLiteral("source scripts/lib/release.sh && commit_epoch")},
            QProcessEnvironment::systemEnvironment(), folder);
        if (dated) {
            QCOMPARE(epoch.status, 0);
            const QString expected = git(project, {QStringLiteral("log"), QStringLiteral("-1"),
                                                   QStringLiteral("--format=%ct")})
                                         .lastLine()
                                         .trimmed();
            QCOMPARE(epoch.lastLine().trimmed(), expected);
            QVERIFY(ownGitCheckout(folder));
        } else {
            CUBE_VERIFY2(epoch.status != 0 && epoch.output.contains(said),
                         qPrintable(epoch.output));
            QString in;
            QVERIFY(!ownGitCheckout(folder, &in));
            if (tree.startsWith(QLatin1String("outer/"))) {
                CUBE_VERIFY2(epoch.output.contains(outer), qPrintable(epoch.output));
                QCOMPARE(QFileInfo(in).canonicalFilePath(), QFileInfo(outer).canonicalFilePath());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
