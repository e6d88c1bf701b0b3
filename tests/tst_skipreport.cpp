// How a suite's skips reach CTest and scripts/test's last line: support/run-qtest exits 77 (which
// CTest is told means skipped) only when every case skipped, passes or fails on the cases that ran
// otherwise, and support/skipped-tests names what did not run from CTest's log. A fixture suite
// skips all, some or none of its cases.

#include "command.h"
#include "verify.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSkipReport : public QObject
{
    Q_OBJECT

private slots:
    void runnerReportsWhatRan_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notRun"); // what skipped-tests must name, or "nothing"
        QTest::newRow("every case skips") << QStringLiteral("all-skip") << 77
                                          << QStringLiteral("fixture (every case: asked to skip)");
        QTest::newRow("one case of two skips")
            << QStringLiteral("some-skip") << 0
            << QStringLiteral("Skipping::rows(first) (asked to skip)");
        QTest::newRow("a case fails") << QStringLiteral("fail") << 1
                                      << QStringLiteral("Skipping::rows(first) (asked to skip)");
    }
    void runnerReportsWhatRan()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QString, notRun);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUBE_FIXTURE"), mode);
        const CommandResult run =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/run-qtest"),
                       {QStringLiteral(SKIPPING_FIXTURE)}, environment);
        CUBE_VERIFY2(run.status == status, qPrintable(run.output));

        // The runner's output as CTest logs a test, read back as scripts/test reads it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString log = folder.filePath(QStringLiteral("LastTest.log"));
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const char *verdict = status == 0 ? "Passed" : "Failed";
        file.write(QStringLiteral("1/1 Testing: fixture\n1/1 Test: fixture\nCommand: x\nOutput:\n"
                                  "----------------------------------------------------------\n%1"
                                  "<end of output>\nTest time =   0.01 sec\n"
                                  "----------------------------------------------------------\n"
                                  "Test %2.\n")
                       .arg(run.output, QLatin1String(verdict))
                       .toUtf8());
        file.close();
        const CommandResult named =
            runCommand(QStringLiteral("python3"),
                       {QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/skipped-tests"), log});
        CUBE_VERIFY2(named.status == 0, qPrintable(named.output));
        QCOMPARE(named.output.trimmed(), QStringLiteral("Not run: ") + notRun + QLatin1Char('.'));
    }
};

QTEST_GUILESS_MAIN(TestSkipReport)
#include "tst_skipreport.moc"
