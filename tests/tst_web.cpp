// The web release (scripts/web) as a visitor meets it, in Debian's Chromium (headless, WebGL on
// SwiftShader) and Firefox ESR (on a private X server, WebGL on Mesa's llvmpipe), served from a
// loopback server on a free port: the page's title, the window with Qt's title bar and its size at
// device pixel ratios 1 and 2, every pixel of its frames against the frame model (the first, a
// later one at the same size after two resizes, a tall and narrow and a wide one made by dragging
// the window's corner), no console error and no failed request, the message without WebGL, and
// closing the window by its button: the page's message, and starting again draws the frame.
// The release is made from the checkout (scripts/web --if-cached); tests/support/web-driver runs
// tests/web/drive.js for each browser and scenario once, and the cases check what it saw.

#include "command.h"
#include "cubeframe.h"
#include "release.h"
#include "verify.h"
#include "xserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

class TestWeb : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QProcess server;
    QString folder; // the release folder
    QString address;
    std::unique_ptr<XServer> display; // Firefox's
    // What the driver saw, by "BROWSER SCENARIO"; an object with "error" where it did not run.
    QMap<QString, QJsonObject> reports;

    QString outputFolder(const QString &browser, const QString &scenario) const
    {
        return work.filePath(browser + QLatin1Char('-') + scenario);
    }

    // Runs the driver for BROWSER's SCENARIO once and puts what it saw into *report: whether it
    // ran, saying why not where it did not.
    bool seen(const QString &browser, const QString &scenario, QJsonObject *report)
    {
        const QString key = browser + QLatin1Char(' ') + scenario;
        if (!reports.contains(key)) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (browser == QLatin1String("firefox"))
                environment = display->environment();
            const QString out = outputFolder(browser, scenario);
            const CommandResult run =
                runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/web-driver"),
                           {browser, scenario, address, out}, environment, QString(), 600000);
            QFile file(out + QStringLiteral("/report.json"));
            QJsonObject saw;
            if (run.status != 0 || !file.open(QIODevice::ReadOnly))
                saw.insert(QStringLiteral("error"), run.output);
            else
                saw = QJsonDocument::fromJson(file.readAll()).object();
            reports.insert(key, saw);
        }
        *report = reports[key];
        if (!report->contains(QLatin1String("error")))
            return true;
        qWarning().noquote() << "the driver did not run:"
                             << report->value(QLatin1String("error")).toString();
        return false;
    }

    static void addBrowserRows()
    {
        QTest::addColumn<QString>("browser");
        QTest::newRow("Chromium") << QStringLiteral("chromium");
        QTest::newRow("Firefox") << QStringLiteral("firefox");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        MAKE_RELEASE_OR_SKIP(made, "web");
        const QStringList lines = made.output.trimmed().split(QLatin1Char('\n'));
        QVERIFY(lines.size() >= 3);
        folder = lines[lines.size() - 3].trimmed();
        CUBE_VERIFY2(QFile::exists(folder + QStringLiteral("litcube.wasm")),
                     qPrintable(made.output));
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral(PROJECT_SOURCE_DIR "/packaging/web/serve"), {folder});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 20000);
        address = QString::fromUtf8(server.readLine()).trimmed();
        CUBE_VERIFY2(address.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(address));
        display = std::make_unique<XServer>(QSize(1280, 1024));
        CUBE_VERIFY2(display->running(), qPrintable(display->errorText()));
    }

    void cleanupTestCase()
    {
        server.terminate();
        server.waitForFinished();
    }

    // The folder a web server is given: the page and what it loads, the icon, the notices and the
    // SBOM, which is valid CycloneDX and names every other file with its SHA-256; and the zip of
    // it, which SHA256SUMS checks.
    void releaseFiles()
    {
        QStringList expected{QStringLiteral("LICENSE.txt"),
                             QStringLiteral("THIRD-PARTY-NOTICES.txt"),
                             QStringLiteral("favicon.svg"),
                             QStringLiteral("index.html"),
                             QStringLiteral("litcube-" LITCUBE_VERSION "-web.cdx.json"),
                             QStringLiteral("litcube.js"),
                             QStringLiteral("litcube.wasm"),
                             QStringLiteral("page.js"),
                             QStringLiteral("qtloader.js")};
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
        const QString sbom = folder + QStringLiteral("litcube-" LITCUBE_VERSION "-web.cdx.json");
        const CommandResult valid =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/validate-sbom"), {sbom});
        CUBE_VERIFY2(valid.status == 0, qPrintable(valid.output));
        QFile file(sbom);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QMap<QString, QString> hashes;
        const std::function<void(const QJsonArray &)> collect = [&](const QJsonArray &components) {
            for (const QJsonValue &value : components) {
                const QJsonObject component = value.toObject();
                if (component.value(QLatin1String("type")).toString() == QLatin1String("file"))
                    hashes.insert(component.value(QLatin1String("name")).toString(),
                                  component.value(QLatin1String("hashes"))
                                      .toArray()
                                      .first()
                                      .toObject()
                                      .value(QLatin1String("content"))
                                      .toString());
                collect(component.value(QLatin1String("components")).toArray());
            }
        };
        const QJsonObject bom = QJsonDocument::fromJson(file.readAll()).object();
        collect(bom.value(QLatin1String("components")).toArray());
        collect(bom.value(QLatin1String("metadata"))
                    .toObject()
                    .value(QLatin1String("component"))
                    .toObject()
                    .value(QLatin1String("components"))
                    .toArray());
        expected.removeAll(QFileInfo(sbom).fileName());
        QCOMPARE(QStringList(hashes.keys()), expected);
        for (const QString &name : qAsConst(expected)) {
            QFile part(folder + name);
            QVERIFY(part.open(QIODevice::ReadOnly));
            QCOMPARE(
                hashes.value(name),
                QString::fromLatin1(
                    QCryptographicHash::hash(part.readAll(), QCryptographicHash::Sha256).toHex()));
        }
        const CommandResult sums = runCommand(
            QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")},
            QProcessEnvironment::systemEnvironment(), QFileInfo(QDir::cleanPath(folder)).path());
        CUBE_VERIFY2(sums.status == 0 && sums.output.contains(QLatin1String("-web.zip: OK")),
                     qPrintable(sums.output));
    }

    void pageAndWindow_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("backing"); // the canvas's pixels across
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            QTest::addRow("%s, device pixel ratio 1", qPrintable(browser))
                << browser << QStringLiteral("visit") << 268;
            QTest::addRow("%s, device pixel ratio 2", qPrintable(browser))
                << browser << QStringLiteral("hidpi") << 536;
        }
    }
    void pageAndWindow()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QFETCH(int, backing);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        QCOMPARE(report.value(QLatin1String("title")).toString(), QStringLiteral("Qt C++, OpenGL"));
        // Qt's title bar names the window; its client area is 268 x 268 CSS pixels, backed by
        // as many device pixels as the screen has.
        QCOMPARE(report.value(QLatin1String("windowTitle")).toString(),
                 QStringLiteral("Qt C++, OpenGL"));
        const QJsonObject client = report.value(QLatin1String("client")).toObject();
        QCOMPARE(client.value(QLatin1String("width")).toDouble(), 268.0);
        QCOMPARE(client.value(QLatin1String("height")).toDouble(), 268.0);
        const QJsonObject pixels = report.value(QLatin1String("backing")).toObject();
        QCOMPARE(pixels.value(QLatin1String("width")).toInt(), backing);
        QCOMPARE(pixels.value(QLatin1String("height")).toInt(), backing);
        // A window as on a desktop, not a full-page canvas: it leaves the page around it.
        QVERIFY(client.value(QLatin1String("x")).toDouble() > 0);
        QVERIFY(client.value(QLatin1String("y")).toDouble() > 0);
    }

    void frames_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QSize>("size"); // in device pixels
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            const auto row = [&](const char *name, const char *scenario, const char *frame,
                                 QSize size) {
                QTest::addRow("%s, %s", qPrintable(browser), name)
                    << browser << QString::fromLatin1(scenario) << QString::fromLatin1(frame)
                    << size;
            };
            row("first frame", "visit", "first", {268, 268});
            row("a later frame, after two resizes", "visit", "later", {268, 268});
            row("tall and narrow", "visit", "tall", {160, 320});
            row("wide", "visit", "wide", {420, 210});
            row("first frame after starting again", "visit", "restarted", {268, 268});
            row("first frame at device pixel ratio 2", "hidpi", "first", {536, 536});
        }
    }
    void frames()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QFETCH(QString, frame);
        QFETCH(QSize, size);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        const QString file = report.value(QLatin1String("frames"))
                                 .toObject()
                                 .value(frame)
                                 .toObject()
                                 .value(QLatin1String("file"))
                                 .toString();
        CUBE_VERIFY2(
            !file.isEmpty(),
            qPrintable(QJsonDocument(report.value(QLatin1String("problems")).toArray()).toJson()));
        const QImage image(outputFolder(browser, scenario) + QLatin1Char('/') + file);
        QCOMPARE(image.size(), size);
        // The model's tolerance (2/255) with a margin of one pixel at the faces' edges, where
        // SwiftShader and llvmpipe may rasterize a pixel either way: there the pixel must still be
        // one of the frame's four colours.
        const cubeframe::Result result = cubeframe::compare(image);
        CUBE_VERIFY2(result.ok(), qPrintable(result.summary()));
    }

    void noErrorsNorFailedRequests_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")})
            for (const QString &scenario :
                 {QStringLiteral("visit"), QStringLiteral("hidpi"), QStringLiteral("nowebgl")})
                QTest::addRow("%s, %s", qPrintable(browser), qPrintable(scenario))
                    << browser << scenario;
    }
    void noErrorsNorFailedRequests()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        const QJsonArray problems = report.value(QLatin1String("problems")).toArray();
        CUBE_VERIFY2(problems.isEmpty(), qPrintable(QJsonDocument(problems).toJson()));
    }

    void withoutWebGL_data() { addBrowserRows(); }
    void withoutWebGL()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("nowebgl"), &report));
        QCOMPARE(report.value(QLatin1String("status")).toString(),
                 QStringLiteral("This page draws with WebGL, which this browser does not offer or "
                                "has turned off. Turn WebGL on, or open the page in a browser "
                                "that has it."));
    }

    void closingTheWindow_data() { addBrowserRows(); }
    void closingTheWindow()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("visit"), &report));
        // The message and its button's text; starting again is checked with the frames.
        QCOMPARE(report.value(QLatin1String("closed")).toString(),
                 QStringLiteral("The program has ended: its window was closed.Start it again"));
    }
};

QTEST_GUILESS_MAIN(TestWeb)
#include "tst_web.moc"
