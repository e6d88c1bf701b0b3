// scripts/screenshot, which makes the README's picture from a real run: it writes a picture of the
// cube, and when the window never shows one (here a program of the same window whose OpenGL
// widget only clears) it fails and writes nothing rather than a background-only picture.

#include "command.h"
#include "cubeframe.h"
#include "verify.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void writesOnlyAPictureOfTheCube_data()
    {
        QTest::addColumn<QString>("program"); // empty: the script's own build of the program
        QTest::addColumn<bool>("written");
        QTest::newRow("the program") << QString() << true;
        QTest::newRow("a window that only clears")
            << QStringLiteral(CLEAR_ONLY_EXECUTABLE) << false;
    }
    void writesOnlyAPictureOfTheCube()
    {
        QFETCH(QString, program);
        QFETCH(bool, written);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString picture = folder.filePath(QStringLiteral("window.png"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!program.isEmpty())
            env.insert(QStringLiteral("LITCUBE_SCREENSHOT_PROGRAM"), program);
        const CommandResult run =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/screenshot"), {picture}, env);

        if (!written) {
            CUBE_VERIFY2(run.status != 0, qPrintable(run.output));
            CUBE_VERIFY2(run.output.contains(QStringLiteral("never showed the cube")),
                         qPrintable(run.output));
            CUBE_VERIFY2(!run.output.contains(QStringLiteral("wrote")), qPrintable(run.output));
            CUBE_VERIFY2(QDir(folder.path()).isEmpty(), "a picture was written");
            return;
        }
        CUBE_VERIFY2(run.status == 0, qPrintable(run.output));
        QCOMPARE(run.lastLine(), QStringLiteral("wrote ") + picture);
        const QImage image(picture);
        QCOMPARE(image.size(), QSize(268, 268));
        const cubeframe::Result frame = cubeframe::compare(image);
        CUBE_VERIFY2(frame.ok(), qPrintable(frame.summary()));
    }
};

QTEST_GUILESS_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
