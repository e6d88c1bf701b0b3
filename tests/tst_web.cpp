// The web release (scripts/web) as a visitor meets it, in Debian's Chromium (headless, WebGL on
// SwiftShader) and Firefox ESR (on a private X server, WebGL on Mesa's llvmpipe), and its main
// scenarios in WebKitGTK (MiniBrowser through WebKitWebDriver, on the same X server), served from a
// loopback server on a free port: the page's title, the window with Qt's title bar and its size at
// device pixel ratios 1 and 2, every pixel of its frames against the frame model (the first, a
// later one at the same size after two resizes, a tall and narrow and a wide one made by dragging
// the window's corner), no console error and no failed request, the message without WebGL, and
// closing the window by its button: the page's message, and starting again draws the frame. All
// of it under the release's strict Content-Security-Policy, which the servers send: the window
// looks as without one. A page narrower than the window, one that shrinks and a phone that turns
// keep the window inside; a lost WebGL context is said in words and starting again draws again;
// a file that does not load, and JavaScript off, are said in words; the page works with or
// without its address's final slash; the program's area has a text alternative. Every visitor
// reaches the window's controls: axe-core finds no violation of WCAG 2.2 A and AA nor of its best
// practices, Tab reaches the named buttons with a visible focus and Enter and Space work them,
// a screen reader meets the page's heading, the figure, the window's title and its buttons, and
// the controls are 24 x 24 for a finger.
// The release is made from the checkout (scripts/web --if-cached); tests/support/web-driver runs
// tests/web/drive.js (or drive-webkit.js) for each browser and scenario once, and the cases check
// what it saw.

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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <tuple>

class TestWeb : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QProcess server;
    // Servers of tests/support/subpath-server, by their options.
    QMap<QString, std::shared_ptr<QProcess>> subpathServers;
    QMap<QString, QString> subpathAddresses;
    QString folder; // the release folder
    QString address;
    std::unique_ptr<XServer> display; // Firefox's
    // What the driver saw, by "BROWSER SCENARIO"; an object with "error" where it did not run.
    QMap<QString, QJsonObject> reports;
    // The release before the record (previousRelease), or why it was not made.
    QString previousFolder;
    QString previousWhy;

    QString outputFolder(const QString &browser, const QString &scenario) const
    {
        return work.filePath(browser + QLatin1Char('-') + scenario);
    }

    // The address of the page on a server that mounts it under a sub-path without redirecting
    // to its final slash, with OPTIONS (a file it leaves out, the policy it sends), started on
    // first use.
    QString subpathPage(const QStringList &options)
    {
        const QString key = options.join(QLatin1Char(' '));
        if (!subpathAddresses.contains(key)) {
            auto process = std::make_shared<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/subpath-server"),
                           QStringList{folder} + options);
            QString address;
            if (process->waitForStarted() && process->waitForReadyRead(20000))
                address = QString::fromUtf8(process->readLine()).trimmed();
            subpathServers.insert(key, process);
            subpathAddresses.insert(key, address + QStringLiteral("demo/litcube"));
        }
        return subpathAddresses.value(key);
    }

    // The web release of the last commit before the release's record (1.0.219), made by that
    // commit's own scripts/web in a clone of the project, once: its page and its worker's code as
    // visitors of that release keep them. Empty, with *why set, where it cannot be made.
    QString previousRelease(QString *why)
    {
        static const QString commit = QStringLiteral("cc056084069fa0b7a9c6e3ffbf6e792f077290d4");
        if (previousFolder.isEmpty() && previousWhy.isEmpty()) {
            const QString clone = work.filePath(QStringLiteral("previous"));
            CommandResult step = cloneProject(clone);
            if (step.status == 0)
                step = runCommand(QStringLiteral("git"),
                                  {QStringLiteral("-C"), clone, QStringLiteral("checkout"),
                                   QStringLiteral("--quiet"), commit});
            if (step.status == 0)
                step = runCommand(clone + QStringLiteral("/scripts/web"),
                                  {QStringLiteral("--if-cached")},
                                  QProcessEnvironment::systemEnvironment(), clone, 1200000);
            const QStringList lines = step.output.trimmed().split(QLatin1Char('\n'));
            if (step.status == 0 && lines.size() >= 3)
                previousFolder = lines[lines.size() - 3].trimmed();
            else
                previousWhy = QStringLiteral("the release of %1 was not made: %2")
                                  .arg(commit, step.output.right(2000));
        }
        *why = previousWhy;
        return previousFolder;
    }

    // Runs the driver for BROWSER's SCENARIO once and puts what it saw into *report: whether it
    // ran, saying why not where it did not. SERVER holds the sub-path server's options for the
    // scenarios "missing" and "noworker", and the scenario's variant for the others.
    bool seen(const QString &browser, const QString &scenario, QJsonObject *report,
              const QStringList &server = {})
    {
        const QString variant = server.join(QLatin1Char(' '));
        const QString key = browser + QLatin1Char(' ') + scenario + QLatin1Char(' ') + variant;
        if (!reports.contains(key)) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (browser != QLatin1String("chromium"))
                environment = display->environment();
            if (server.contains(QLatin1String("previous"))) {
                QString why;
                const QString previous = previousRelease(&why);
                if (previous.isEmpty()) {
                    qWarning().noquote() << why;
                    return false;
                }
                environment.insert(QStringLiteral("LITCUBE_PREVIOUS_RELEASE"), previous);
            }
            const QString out = outputFolder(
                browser, variant.isEmpty() ? scenario : scenario + QString::number(qHash(variant)));
            // The page at the root of its server; or under a sub-path, without its final slash
            // or with a file left out.
            QString url = address;
            if (scenario == QLatin1String("noslash"))
                url = subpathPage({});
            else if (scenario == QLatin1String("missing") || scenario == QLatin1String("noworker"))
                url = subpathPage(server) + QLatin1Char('/');
            // The scenarios that change the site under the page serve the folder themselves.
            else if (scenario == QLatin1String("offline") || scenario == QLatin1String("update") ||
                     scenario == QLatin1String("rollback") || scenario == QLatin1String("deploy") ||
                     scenario == QLatin1String("outage") || scenario == QLatin1String("damage") ||
                     scenario == QLatin1String("cleared") ||
                     scenario == QLatin1String("firstvisit") ||
                     scenario == QLatin1String("fallback"))
                url = folder;
            // WebKit's driver reports none of the page's problems: the page writes them down.
            if (browser == QLatin1String("webkit"))
                url =
                    subpathPage({QStringLiteral("--record"),
                                 QStringLiteral(PROJECT_SOURCE_DIR "/tests/web/record.js"),
                                 QStringLiteral("--record"),
                                 QStringLiteral(PROJECT_SOURCE_DIR "/tests/web/first-paint.js")}) +
                    QLatin1Char('/');
            const bool serverOptions =
                scenario == QLatin1String("missing") || scenario == QLatin1String("noworker");
            const CommandResult run = runCommand(
                QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/web-driver"),
                QStringList{browser, scenario, url, out} + (serverOptions ? QStringList() : server),
                environment, QString(), 600000);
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

    // A report (or a part of one) as one line of JSON, for a failure's message.
    static QString compact(const QJsonObject &object)
    {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // The problems the driver saw, as JSON text for a failure's message.
    static QString problemsOf(const QJsonObject &report)
    {
        return QString::fromUtf8(
            QJsonDocument(report.value(QLatin1String("problems")).toArray()).toJson());
    }
    // Whether a start (whatRan in tests/web/drive.js) ran the marked release MARK whole: its
    // scripts, its style and its module all that release's (tests/web/site.js).
    static bool ranWhole(const QJsonObject &ran, const QString &mark)
    {
        QJsonObject scripts;
        for (const char *script : {"qtloader.js", "litcube.js", "page.js"})
            scripts.insert(QLatin1String(script), mark);
        return ran.value(QLatin1String("scripts")).toObject() == scripts &&
               ran.value(QLatin1String("style")).toString() == mark &&
               ran.value(QLatin1String("module")).toString() == mark;
    }

    // Whether KEPT, the names of the browser's caches, holds one copy of this build's release.
    static bool keepsOneCopyOfThisRelease(const QStringList &kept)
    {
        return kept.filter(QRegularExpression(QStringLiteral(" " LITCUBE_VERSION " [0-9a-f]{16}$")))
                   .size() == 1;
    }
    // Whether each start in RAN (whatRan in tests/web/drive.js) ran this build's release, its
    // service worker controlling the page.
    static bool allRanThisRelease(const QJsonArray &ran)
    {
        for (const QJsonValue &start : ran) {
            if (start.toObject().value(QLatin1String("version")).toString() !=
                    QStringLiteral(LITCUBE_VERSION) ||
                !start.toObject().value(QLatin1String("controlled")).toBool())
                return false;
        }
        return true;
    }

    static void addBrowserRows()
    {
        QTest::addColumn<QString>("browser");
        QTest::newRow("Chromium") << QStringLiteral("chromium");
        QTest::newRow("Firefox") << QStringLiteral("firefox");
    }
    // The same, with WebKitGTK, for the scenarios it runs (visit, keyboard, lost).
    static void addAllBrowserRows()
    {
        addBrowserRows();
        QTest::newRow("WebKitGTK") << QStringLiteral("webkit");
    }
    static const QStringList &allBrowsers()
    {
        static const QStringList browsers{QStringLiteral("chromium"), QStringLiteral("firefox"),
                                          QStringLiteral("webkit")};
        return browsers;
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
        for (const auto &process : qAsConst(subpathServers)) {
            process->terminate();
            process->waitForFinished();
        }
    }

    // The folder a web server is given: the page and what it loads, the icon, the notices and the
    // SBOM, which is valid CycloneDX and names every other file with its SHA-256; and the zip of
    // it, which SHA256SUMS checks.
    void releaseFiles()
    {
        QStringList expected{QStringLiteral("LICENSE.txt"),
                             QStringLiteral("THIRD-PARTY-NOTICES.txt"),
                             QStringLiteral("apple-touch-icon.png"),
                             QStringLiteral("content-security-policy.txt"),
                             QStringLiteral("favicon.svg"),
                             QStringLiteral("icon-192.png"),
                             QStringLiteral("icon-512.png"),
                             QStringLiteral("icon-maskable-512.png"),
                             QStringLiteral("index.html"),
                             QStringLiteral("litcube-" LITCUBE_VERSION "-web.cdx.json"),
                             QStringLiteral("litcube.js"),
                             QStringLiteral("litcube.wasm"),
                             QStringLiteral("manifest.webmanifest"),
                             QStringLiteral("noscript.css"),
                             QStringLiteral("page.css"),
                             QStringLiteral("page.js"),
                             QStringLiteral("qtloader.js"),
                             QStringLiteral("release.json"),
                             QStringLiteral("service-worker.js"),
                             QStringLiteral("version.txt")};
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
        // The record names each file a visit asks for, by its address, and every other one but
        // itself and the SBOM, each with its true SHA-256 and size.
        QFile recordFile(folder + QStringLiteral("release.json"));
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(recordFile.readAll()).object();
        QCOMPARE(record.value(QLatin1String("version")).toString(),
                 QStringLiteral(LITCUBE_VERSION));
        const QJsonObject visited = record.value(QLatin1String("files")).toObject();
        const QJsonObject others = record.value(QLatin1String("others")).toObject();
        const QStringList notVisited{
            QStringLiteral("LICENSE.txt"), QStringLiteral("THIRD-PARTY-NOTICES.txt"),
            QStringLiteral("content-security-policy.txt"), QStringLiteral("version.txt")};
        QStringList recorded = visited.keys() + others.keys();
        recorded.sort();
        QStringList unrecorded = expected;
        unrecorded.removeAll(QStringLiteral("release.json"));
        unrecorded.removeAll(QStringLiteral("litcube-" LITCUBE_VERSION "-web.cdx.json"));
        QCOMPARE(recorded, unrecorded);
        QCOMPARE(others.keys(), notVisited);
        for (const QString &name : qAsConst(recorded)) {
            const QJsonObject entry =
                (visited.contains(name) ? visited : others).value(name).toObject();
            QFile part(folder + name);
            QVERIFY(part.open(QIODevice::ReadOnly));
            const QByteArray bytes = part.readAll();
            CUBE_VERIFY2(
                entry.value(QLatin1String("integrity")).toString() ==
                    QStringLiteral("sha256-") +
                        QString::fromLatin1(
                            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64()),
                qPrintable(name));
            QCOMPARE(entry.value(QLatin1String("size")).toInt(), bytes.size());
            if (visited.contains(name))
                QVERIFY(entry.value(QLatin1String("address"))
                            .toString()
                            .startsWith(name + QStringLiteral("?v=" LITCUBE_VERSION "&")));
        }
        // What a site's operator reads: the version and the commit it was made from.
        QFile version(folder + QStringLiteral("version.txt"));
        QVERIFY(version.open(QIODevice::ReadOnly));
        const QString said = QString::fromUtf8(version.readAll());
        CUBE_VERIFY2(QRegularExpression(QStringLiteral("^litcube " LITCUBE_VERSION
                                                       ", built from commit [0-9a-f]{40} \\("
                                                       "(commit|modified)\\)\n$"))
                         .match(said)
                         .hasMatch(),
                     qPrintable(said));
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
        // The commit it was made from, which version.txt names too.
        QCOMPARE(sbomCommit(bom), headCommit());
        QVERIFY(said.contains(headCommit()));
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
        QTest::addRow("webkit, device pixel ratio 1")
            << QStringLiteral("webkit") << QStringLiteral("visit") << 268;
    }
    void pageAndWindow()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QFETCH(int, backing);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        QCOMPARE(report.value(QLatin1String("title")).toString(), QStringLiteral("Qt C++, OpenGL"));
        // The page says which version it runs: the version of the release served.
        QCOMPARE(report.value(QLatin1String("version")).toString(),
                 QStringLiteral(LITCUBE_VERSION));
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
            row("a page narrower than the window", "narrow", "first", {});
            row("loaded on a wide page", "shrink", "first", {268, 268});
            row("after the page shrank", "shrink", "after", {268, 268});
            row("a phone in landscape", "turn", "first", {});
            row("the phone turned to portrait", "turn", "after", {});
            row("started again after the context was lost", "lost", "restarted", {268, 268});
            row("its address without the final slash", "noslash", "first", {268, 268});
            row("a second visit with the site gone", "offline", "offline", {268, 268});
            if (browser == QLatin1String("chromium"))
                row("opened as an app", "app", "first", {268, 268});
            row("the later release with the site gone", "update", "offline", {268, 268});
        }
        const QString webkit = QStringLiteral("webkit");
        for (const auto &[name, scenario, frame, size] :
             {std::make_tuple("first frame", "visit", "first", QSize(268, 268)),
              std::make_tuple("a later frame, after two resizes", "visit", "later",
                              QSize(268, 268)),
              std::make_tuple("tall and narrow", "visit", "tall", QSize(160, 320)),
              std::make_tuple("wide", "visit", "wide", QSize(420, 210)),
              std::make_tuple("first frame after starting again", "visit", "restarted",
                              QSize(268, 268)),
              std::make_tuple("started again after the context was lost", "lost", "restarted",
                              QSize(268, 268))})
            QTest::addRow("webkit, %s", name)
                << webkit << QString::fromLatin1(scenario) << QString::fromLatin1(frame) << size;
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
        CUBE_VERIFY2(!file.isEmpty(), qPrintable(problemsOf(report)));
        const QImage image(outputFolder(browser, scenario) + QLatin1Char('/') + file);
        // An empty size: whatever size the program gave its window to fit the page.
        if (!size.isEmpty())
            QCOMPARE(image.size(), size);
        QVERIFY(!image.isNull());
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
        // The address without its slash: loaded 20 times in a row in Chromium.
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")})
            for (const QString &scenario :
                 {QStringLiteral("visit"), QStringLiteral("hidpi"), QStringLiteral("nowebgl"),
                  QStringLiteral("narrow"), QStringLiteral("shrink"), QStringLiteral("turn"),
                  QStringLiteral("lost"), QStringLiteral("nojs"), QStringLiteral("keyboard"),
                  QStringLiteral("noslash"), QStringLiteral("offline"), QStringLiteral("update"),
                  QStringLiteral("rollback")})
                QTest::addRow("%s, %s", qPrintable(browser), qPrintable(scenario))
                    << browser << scenario;
        QTest::newRow("chromium, app") << QStringLiteral("chromium") << QStringLiteral("app");
        // What the page itself wrote down (tests/web/record.js).
        for (const QString &scenario :
             {QStringLiteral("visit"), QStringLiteral("keyboard"), QStringLiteral("lost")})
            QTest::addRow("webkit, %s", qPrintable(scenario))
                << QStringLiteral("webkit") << scenario;
    }
    void noErrorsNorFailedRequests()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        const QJsonArray problems = report.value(QLatin1String("problems")).toArray();
        CUBE_VERIFY2(problems.isEmpty(), qPrintable(QJsonDocument(problems).toJson()));
        if (scenario == QLatin1String("noslash") && browser == QLatin1String("chromium"))
            QCOMPARE(report.value(QLatin1String("loads")).toInt(), 20);
    }

    // Installable from its link, and kept by its service worker: a second visit with the site
    // gone draws the cube (frames()) from the copy of the release the first one left.
    void installableAndOffline_data() { addBrowserRows(); }
    void installableAndOffline()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("offline"), &report));
        const QString problems = problemsOf(report);
        const QStringList kept = report.value(QLatin1String("kept")).toVariant().toStringList();
        CUBE_VERIFY2(keepsOneCopyOfThisRelease(kept),
                     qPrintable(kept.join(QLatin1Char('\n')) + problems));
        const QJsonObject ran = report.value(QLatin1String("ran")).toArray().at(0).toObject();
        QCOMPARE(ran.value(QLatin1String("version")).toString(), QStringLiteral(LITCUBE_VERSION));
        QVERIFY(ran.value(QLatin1String("controlled")).toBool());
        if (browser != QLatin1String("chromium"))
            return;
        // What Chromium asks of a page before it offers to install it, and the manifest it read.
        const QJsonArray errors = report.value(QLatin1String("installability")).toArray();
        CUBE_VERIFY2(report.contains(QLatin1String("installability")) && errors.isEmpty(),
                     qPrintable(QJsonDocument(errors).toJson() + problems));
        const QJsonObject manifest = report.value(QLatin1String("manifest")).toObject();
        QCOMPARE(manifest.value(QLatin1String("errors")).toArray(), QJsonArray());
        const QString manifestUrl = manifest.value(QLatin1String("url")).toString();
        QVERIFY(manifestUrl.endsWith(QStringLiteral("/demo/litcube/manifest.webmanifest")));
        // The app is its folder: another deployment folder on the same origin is another app.
        QCOMPARE(report.value(QLatin1String("appId")).toString(),
                 manifestUrl.chopped(int(qstrlen("manifest.webmanifest"))));
        const QJsonObject parsed = manifest.value(QLatin1String("parsed")).toObject();
        QCOMPARE(parsed.value(QLatin1String("name")).toString(), QStringLiteral("Qt C++, OpenGL"));
        QCOMPARE(parsed.value(QLatin1String("short_name")).toString(), QStringLiteral("Lit Cube"));
        QCOMPARE(parsed.value(QLatin1String("display")).toString(), QStringLiteral("standalone"));
        for (const char *relative : {"start_url", "scope"})
            QCOMPARE(parsed.value(QLatin1String(relative)).toString(), QStringLiteral("./"));
        QStringList purposes;
        for (const QJsonValue &icon : parsed.value(QLatin1String("icons")).toArray()) {
            const QJsonObject entry = icon.toObject();
            const QString source = entry.value(QLatin1String("src")).toString();
            QVERIFY2(QFile::exists(folder + source), qPrintable(source));
            if (entry.value(QLatin1String("type")).toString() == QLatin1String("image/png")) {
                const QImage image(folder + source);
                const QString size = QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
                QCOMPARE(entry.value(QLatin1String("sizes")).toString(), size);
            }
            purposes << entry.value(QLatin1String("purpose")).toString(QStringLiteral("any"));
        }
        QVERIFY(purposes.contains(QStringLiteral("maskable")));
        // The maskable icon and iOS's fill their square: no transparent corner to be cut or
        // filled black.
        for (const char *opaque : {"icon-maskable-512.png", "apple-touch-icon.png"}) {
            const QImage image(folder + QLatin1String(opaque));
            QVERIFY2(!image.isNull() && qAlpha(image.pixel(0, 0)) == 255, opaque);
        }
        QCOMPARE(QImage(folder + QStringLiteral("apple-touch-icon.png")).size(), QSize(180, 180));
        // Opened as an installed app opens, in a standalone window (its frame: frames()).
        QJsonObject app;
        QVERIFY(seen(browser, QStringLiteral("app"), &app));
        QVERIFY(app.value(QLatin1String("standalone")).toBool());
    }

    // A site that wants no worker: without its file, or with a policy that forbids workers, the
    // page runs as without one; nothing is kept, and the only problem is the browser's own note
    // of the missing file or the refused worker.
    void siteWithoutTheWorker_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QStringList>("server");
        QFile policyFile(folder + QStringLiteral("content-security-policy.txt"));
        QVERIFY(policyFile.open(QIODevice::ReadOnly));
        const QString policy = QString::fromUtf8(policyFile.readAll()).trimmed();
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            QTest::addRow("%s, without service-worker.js", qPrintable(browser))
                << browser
                << QStringList{QStringLiteral("--missing"), QStringLiteral("service-worker.js")};
            QTest::addRow("%s, a policy with worker-src 'none'", qPrintable(browser))
                << browser
                << QStringList{QStringLiteral("--policy"),
                               policy + QStringLiteral("; worker-src 'none'")};
        }
    }
    void siteWithoutTheWorker()
    {
        QFETCH(QString, browser);
        QFETCH(QStringList, server);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("noworker"), &report, server));
        const QJsonArray problems = report.value(QLatin1String("problems")).toArray();
        const QString said = QString::fromUtf8(QJsonDocument(problems).toJson());
        // The browser's own words for it: the file, the directive, or (Chromium's console)
        // "... was received when fetching the script".
        const QRegularExpression worker(
            QStringLiteral("service-worker\\.js|worker-src|when fetching the script"));
        for (const QJsonValue &problem : problems)
            CUBE_VERIFY2(worker.match(problem.toString()).hasMatch(), qPrintable(said));
        CUBE_VERIFY2(
            report.value(QLatin1String("worker")).toString().startsWith(QStringLiteral("refused")),
            qPrintable(report.value(QLatin1String("worker")).toString() + said));
        const QJsonObject ran = report.value(QLatin1String("ran")).toArray().at(0).toObject();
        QCOMPARE(ran.value(QLatin1String("version")).toString(), QStringLiteral(LITCUBE_VERSION));
        QVERIFY(!ran.value(QLatin1String("controlled")).toBool());
        QCOMPARE(report.value(QLatin1String("kept")).toArray(), QJsonArray());
        // Its frame, as without a worker.
        const QString variant = server.join(QLatin1Char(' '));
        const QImage image(
            outputFolder(browser, QStringLiteral("noworker") + QString::number(qHash(variant))) +
            QStringLiteral("/first.png"));
        QCOMPARE(image.size(), QSize(268, 268));
        const cubeframe::Result result = cubeframe::compare(image);
        CUBE_VERIFY2(result.ok(), qPrintable(result.summary()));
    }

    // A new release on the site: every start runs one release whole (its page, scripts, style
    // and module; marked copies of the release, tests/web/site.js), the visit after the new one
    // is put up runs it, and the visit after that has it kept offline.
    void updatesWhole_data() { addBrowserRows(); }
    void updatesWhole()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("update"), &report));
        const QString problems = problemsOf(report);
        const QJsonObject releases = report.value(QLatin1String("releases")).toObject();
        const QJsonArray ran = report.value(QLatin1String("ran")).toArray();
        CUBE_VERIFY2(ran.size() == 3, qPrintable(problems));
        const char *const expected[] = {"a", "b", "b"};
        for (int i = 0; i < 3; ++i) {
            const QString mark = QLatin1String(expected[i]);
            const QJsonObject start = ran.at(i).toObject();
            const QString what = QStringLiteral("start %1: ").arg(i + 1) + compact(start);
            CUBE_VERIFY2(
                start.value(QLatin1String("version")).toString() ==
                    releases.value(mark).toObject().value(QLatin1String("version")).toString(),
                qPrintable(what));
            CUBE_VERIFY2(ranWhole(start, mark), qPrintable(what));
        }
        // The last start had no site: the worker answered it.
        QVERIFY(ran.at(2).toObject().value(QLatin1String("controlled")).toBool());
    }

    // A site that rolls back and rebuilds (A, a later B, A again, C: A's version with other
    // bytes, an earlier Z): after each activation the worker keeps two copies at most, the one in
    // use and the one it replaced (after a rollback too, whatever their versions), and a second
    // build of a version gets a copy of its own instead of sharing the first one's; each start
    // runs the build served, whole.
    void keepsTheCopyItReplaced_data() { addBrowserRows(); }
    void keepsTheCopyItReplaced()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("rollback"), &report));
        const QString problems = problemsOf(report);
        const QJsonArray steps = report.value(QLatin1String("steps")).toArray();
        CUBE_VERIFY2(steps.size() == 5, qPrintable(problems));
        const QStringList kept[] = {{QStringLiteral("a")},
                                    {QStringLiteral("a"), QStringLiteral("b")},
                                    {QStringLiteral("a"), QStringLiteral("b")},
                                    {QStringLiteral("a"), QStringLiteral("c")},
                                    {QStringLiteral("c"), QStringLiteral("z")}};
        for (int i = 0; i < steps.size(); ++i) {
            const QJsonObject step = steps.at(i).toObject();
            const QString what = QStringLiteral("step %1: ").arg(i + 1) + compact(step);
            QStringList copies = step.value(QLatin1String("kept")).toVariant().toStringList();
            copies.sort();
            CUBE_VERIFY2(copies == kept[i], qPrintable(what));
            // Each start ran the build served, whole (C too, though A's copy of its version is
            // kept).
            const QJsonObject ran = step.value(QLatin1String("ran")).toObject();
            const QString mark = step.value(QLatin1String("served")).toString();
            CUBE_VERIFY2(ranWhole(ran, mark), qPrintable(what));
        }
    }

    // Offline, with the copy of the current release damaged, an older copy kept whole starts,
    // from its own page: that release whole, never the current page with the older files; with
    // no copy whole the page says in words that it needs the network once.
    void olderCopyOffline_data() { addBrowserRows(); }
    void olderCopyOffline()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("fallback"), &report));
        const QString what = compact(report);
        const QJsonObject ran = report.value(QLatin1String("ran")).toObject();
        const QJsonObject older =
            report.value(QLatin1String("releases")).toObject().value(QLatin1String("a")).toObject();
        CUBE_VERIFY2(ran.value(QLatin1String("version")) == older.value(QLatin1String("version")),
                     qPrintable(what));
        CUBE_VERIFY2(ranWhole(ran, QStringLiteral("a")) &&
                         ran.value(QLatin1String("controlled")).toBool(),
                     qPrintable(what));
        const QImage image(outputFolder(browser, QStringLiteral("fallback")) +
                           QStringLiteral("/older copy.png"));
        QCOMPARE(image.size(), QSize(268, 268));
        const cubeframe::Result result = cubeframe::compare(image);
        CUBE_VERIFY2(result.ok(), qPrintable(result.summary()));
        CUBE_VERIFY2(report.value(QLatin1String("status"))
                         .toString()
                         .contains(QLatin1String("Open the page once while online")),
                     qPrintable(what));
    }

    // A first visit downloads each file once, as the server counts the bytes of its answers:
    // the worker's install takes what the page has just downloaded from the browser's cache.
    // Where the install cannot succeed (the site's service worker another release's, as in the
    // middle of a deployment) it stops at the first file that is not its release's, before the
    // module; and without a worker the page alone downloads each file once.
    void firstVisitDownloadsOnce_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("site");
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            QTest::addRow("%s, the install succeeds", qPrintable(browser))
                << browser << QStringLiteral("whole");
            QTest::addRow("%s, the install fails", qPrintable(browser))
                << browser << QStringLiteral("fails");
            QTest::addRow("%s, no worker", qPrintable(browser))
                << browser << QStringLiteral("none");
        }
    }
    void firstVisitDownloadsOnce()
    {
        QFETCH(QString, browser);
        QFETCH(QString, site);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("firstvisit"), &report, {site}));
        const QString what = compact(report);
        const QJsonObject sizes = report.value(QLatin1String("sizes")).toObject();
        // What was sent in all, and what of it to the page and its worker: not what the browser
        // fetches as an image for itself (Chromium's loader of the manifest's icons, which keeps
        // them apart from the page's cache).
        QMap<QString, double> sent;
        QMap<QString, double> sentToPage;
        for (const QJsonValue &value : report.value(QLatin1String("answers")).toArray()) {
            const QJsonObject answer = value.toObject();
            const QString name = answer.value(QLatin1String("name")).toString();
            const double bytes = answer.value(QLatin1String("bytes")).toDouble();
            sent[name] += bytes;
            if (answer.value(QLatin1String("asked")).toString() != QLatin1String("image"))
                sentToPage[name] += bytes;
        }
        QStringList sentAgain;
        for (auto file = sentToPage.cbegin(); file != sentToPage.cend(); ++file) {
            if (file.value() > sizes.value(file.key()).toDouble())
                sentAgain.append(file.key());
        }
        QCOMPARE(sent.value(QStringLiteral("litcube.wasm")),
                 sizes.value(QLatin1String("litcube.wasm")).toDouble());
        const QString worker = report.value(QLatin1String("worker")).toString();
        // Where the install fails, the one file it stopped at, which was not its release's.
        CUBE_VERIFY2(sentAgain.size() <= (site == QLatin1String("fails") ? 1 : 0),
                     qPrintable(sentAgain.join(QLatin1Char(' ')) +
                                QStringLiteral(" sent more than once: ") + what));
        if (site == QLatin1String("whole")) {
            CUBE_VERIFY2(worker == QLatin1String("active"), qPrintable(what));
            CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(),
                         qPrintable(what));
            // Every file the worker keeps was sent.
            const QStringList names =
                report.value(QLatin1String("keptFiles")).toVariant().toStringList();
            QVERIFY(names.size() > 10);
            for (const QString &name : names)
                CUBE_VERIFY2(sent.value(name) >= sizes.value(name).toDouble(),
                             qPrintable(name + QStringLiteral(": ") + what));
        } else if (site == QLatin1String("fails")) {
            CUBE_VERIFY2(worker == QLatin1String("install failed"), qPrintable(what));
            QCOMPARE(report.value(QLatin1String("kept")).toArray(), QJsonArray());
        } else {
            CUBE_VERIFY2(worker.startsWith(QLatin1String("refused")), qPrintable(what));
        }
    }

    // A site putting up a new release while a first visit loads it: each file the page runs taken
    // from the other release alone (the site switched right after answering it), both ways, and
    // a site with the new page and page.js and the old rest. Every start runs one release whole,
    // never a mix (the copies are marked, and a mix would show it): the release the site ends
    // with, or where the switch came after the module, the one the visit began with. Where files
    // did not match the page waited, saying so, and started by itself once the site was whole.
    void deployMidVisit_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QStringList>("deploy");
        QTest::addColumn<QString>("runs"); // the release that runs in the end
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            for (const char *file : {"index.html", "page.js", "page.css", "qtloader.js",
                                     "litcube.js", "litcube.wasm", "service-worker.js"}) {
                const bool afterModule =
                    qstrcmp(file, "litcube.wasm") == 0 || qstrcmp(file, "service-worker.js") == 0;
                for (const auto &[from, to] : {std::pair{"a", "b"}, std::pair{"b", "a"}})
                    QTest::addRow("%s, after %s, %s to %s", qPrintable(browser), file, from, to)
                        << browser
                        << QStringList{QLatin1String(file), QLatin1String(from), QLatin1String(to)}
                        << QString::fromLatin1(afterModule ? from : to);
            }
            // The module another release's, or its own, checked by the page's own SHA-256, as
            // over plain HTTP (no crypto.subtle).
            for (const auto &[from, to] : {std::pair{"a", "b"}, std::pair{"b", "a"}})
                QTest::addRow("%s, after litcube.js, %s to %s, without crypto.subtle",
                              qPrintable(browser), from, to)
                    << browser
                    << QStringList{QStringLiteral("litcube.js"), QLatin1String(from),
                                   QLatin1String(to), QStringLiteral("insecure")}
                    << QString::fromLatin1(to);
            // Half deployed for 40 s, then whole: B's page and page.js with A's rest ("page"), or
            // B's page and all it runs with A's module ("scripts"); a first visit, or a visitor
            // whose worker keeps A; a site without validators; A the real release before the
            // record, its page and its worker's code as its own commit built them ("previous").
            for (const auto &[half, visitor, site] :
                 {std::tuple{"page", "new", ""}, std::tuple{"page", "returning", ""},
                  std::tuple{"scripts", "new", "novalidators"},
                  std::tuple{"scripts", "returning", ""},
                  std::tuple{"scripts", "returning", "previous"}}) {
                QStringList deploy{QStringLiteral("half"), QLatin1String(half),
                                   QLatin1String(visitor)};
                if (*site)
                    deploy.append(QLatin1String(site));
                QTest::addRow("%s, %s", qPrintable(browser),
                              qPrintable(deploy.join(QLatin1Char(' '))))
                    << browser << deploy << QStringLiteral("b");
            }
        }
    }
    void deployMidVisit()
    {
        QFETCH(QString, browser);
        QFETCH(QStringList, deploy);
        QFETCH(QString, runs);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("deploy"), &report, deploy));
        const QString what = compact(report);
        const QJsonObject ran = report.value(QLatin1String("ran")).toObject();
        const QJsonObject release =
            report.value(QLatin1String("releases")).toObject().value(runs).toObject();
        CUBE_VERIFY2(ran.value(QLatin1String("version")).toString() ==
                         release.value(QLatin1String("version")).toString(),
                     qPrintable(what));
        CUBE_VERIFY2(ranWhole(ran, runs), qPrintable(what));
        const QStringList said = report.value(QLatin1String("said")).toVariant().toStringList();
        const bool waited = said.filter(QStringLiteral("putting up a new release")).size() > 0;
        if (deploy.first() == QLatin1String("half")) {
            CUBE_VERIFY2(waited && report.value(QLatin1String("waitingBeforeWhole")).toBool(),
                         qPrintable(what));
            // While half deployed (40 s): the one navigation there, and the module sent at most
            // once, to the page (a returning visitor's browser installs the new worker at once:
            // its install asks with HEAD and downloads nothing of another size). Then one
            // reload, and the module sent once, for the start.
            const QJsonObject sizes = report.value(QLatin1String("sizes")).toObject();
            const QJsonObject half = report.value(QLatin1String("half")).toObject();
            const QJsonObject whole = report.value(QLatin1String("whole")).toObject();
            CUBE_VERIFY2(half.value(QLatin1String("navigations")).toInt() == 1, qPrintable(what));
            CUBE_VERIFY2(half.value(QLatin1String("moduleBytes")).toDouble() <=
                             sizes.value(QLatin1String("a")).toDouble(),
                         qPrintable(what));
            CUBE_VERIFY2(whole.value(QLatin1String("navigations")).toInt() == 1, qPrintable(what));
            CUBE_VERIFY2(whole.value(QLatin1String("moduleBytes")).toDouble() <=
                             sizes.value(QLatin1String("b")).toDouble(),
                         qPrintable(what));
        }
        // The returning visitor had release A whole, kept by its worker, before.
        if (deploy.contains(QLatin1String("returning"))) {
            const QJsonObject firstRan = report.value(QLatin1String("firstRan")).toObject();
            const QJsonObject a = report.value(QLatin1String("releases"))
                                      .toObject()
                                      .value(QLatin1String("a"))
                                      .toObject();
            CUBE_VERIFY2(firstRan.value(QLatin1String("version")) ==
                             a.value(QLatin1String("version")),
                         qPrintable(what));
            CUBE_VERIFY2(
                firstRan.value(QLatin1String("module")).toString() ==
                    (deploy.contains(QLatin1String("previous")) ? QString() : QStringLiteral("a")),
                qPrintable(what));
        }
        // No other message than the wait's and the loading's.
        for (const QString &words : said)
            CUBE_VERIFY2(words.startsWith(QLatin1String("Loading")) ||
                             words.contains(QLatin1String("putting up a new release")) ||
                             words.startsWith(QLatin1String("Starting")),
                         qPrintable(what));
    }

    // The site answers the page with an error while a whole copy is kept: a 503 (down for
    // maintenance) starts the kept release, from its own page, and so does a site that takes the
    // connection and never answers; a 404 is the site's word that the program is gone, and its
    // answer is what shows.
    void siteErrorWithACopyKept_data() { addBrowserRows(); }
    void siteErrorWithACopyKept()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("outage"), &report));
        const QString what = compact(report);
        for (const char *answer : {"unavailable", "silent"}) {
            const QJsonObject ran = report.value(QLatin1String(answer)).toObject();
            CUBE_VERIFY2(ran.value(QLatin1String("version")).toString() ==
                                 QStringLiteral(LITCUBE_VERSION) &&
                             ran.value(QLatin1String("controlled")).toBool(),
                         qPrintable(QLatin1String(answer) + QStringLiteral(": ") + what));
        }
        const QJsonObject gone = report.value(QLatin1String("gone")).toObject();
        CUBE_VERIFY2(gone.value(QLatin1String("status")).toInt() == 404, qPrintable(what));
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
    }

    // A copy damaged in the browser (entries changed, one cut short, others deleted: those the
    // page asks for by integrity, the page itself, the manifest, an icon and noscript.css) is
    // never run: the next visit, online, runs the release whole and makes each entry whole again;
    // the one after, with the site gone, runs from the healed copy.
    void damagedCopyHeals_data() { addBrowserRows(); }
    void damagedCopyHeals()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("damage"), &report));
        const QString what = compact(report);
        const QStringList files{QStringLiteral("page.js"),
                                QStringLiteral("litcube.wasm"),
                                QStringLiteral("litcube.js"),
                                QStringLiteral("index.html"),
                                QStringLiteral("manifest.webmanifest"),
                                QStringLiteral("icon-192.png"),
                                QStringLiteral("noscript.css")};
        for (const QString &file : files) {
            // Damaged first, so that the check would have seen it.
            CUBE_VERIFY2(
                !report.value(QLatin1String("damaged")).toObject().value(file).toBool(true),
                qPrintable(what));
            CUBE_VERIFY2(report.value(QLatin1String("healed")).toObject().value(file).toBool(),
                         qPrintable(what));
        }
        const QJsonArray ran = report.value(QLatin1String("ran")).toArray();
        CUBE_VERIFY2(ran.size() == 2, qPrintable(what));
        CUBE_VERIFY2(allRanThisRelease(ran), qPrintable(what));
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
    }

    // The browser's caches cleared while the worker stays registered: the next visit, online,
    // fills the copy again, and the one after, with the site gone, runs from it.
    void clearedStorageRefilled_data() { addBrowserRows(); }
    void clearedStorageRefilled()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("cleared"), &report));
        const QString what = compact(report);
        const QStringList kept = report.value(QLatin1String("kept")).toVariant().toStringList();
        CUBE_VERIFY2(keepsOneCopyOfThisRelease(kept), qPrintable(what));
        const QJsonArray ran = report.value(QLatin1String("ran")).toArray();
        CUBE_VERIFY2(ran.size() == 2, qPrintable(what));
        CUBE_VERIFY2(allRanThisRelease(ran), qPrintable(what));
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
    }

    // The first paint is already styled: the page's heading hidden for screen readers only and
    // its status line in its place by the first animation frame in which they are there (in all
    // three engines), and in Chromium, which reports them, no layout shift over the load.
    void firstPaintStyled_data() { addAllBrowserRows(); }
    void firstPaintStyled()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("visit"), &report));
        const QJsonObject paint = report.value(QLatin1String("firstPaint")).toObject();
        const QString what = compact(paint);
        CUBE_VERIFY2(paint.value(QLatin1String("styled")).toBool(), qPrintable(what));
        if (browser == QLatin1String("chromium"))
            CUBE_VERIFY2(paint.value(QLatin1String("layoutShift")).isDouble() &&
                             paint.value(QLatin1String("layoutShift")).toDouble() == 0,
                         qPrintable(what));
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

    // The policy the release asks a site to send: the strict one, plus only what Qt's page code
    // cannot do without (its style sheet, by the hash of its fixed text; its title bar's images,
    // data: URLs) and the page's first script, which adds a missing final slash and then asks for
    // the page's files, by its hash. Under it the window looks as without it: Qt's style sheet
    // applied (the title bar laid out, its buttons 24 px wide) and the title bar's images drawn;
    // its frames are checked with the others, and a violation counts as a problem (in WebKit the
    // page writes it down).
    void strictPolicy_data() { addAllBrowserRows(); }
    void strictPolicy()
    {
        QFETCH(QString, browser);
        QFile file(folder + QStringLiteral("content-security-policy.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString policy = QString::fromUtf8(file.readAll()).trimmed();
        const QRegularExpression expected(QStringLiteral(
            "^default-src 'self'; script-src 'self' 'wasm-unsafe-eval' "
            "'sha256-[A-Za-z0-9+/]{43}='; "
            "style-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='; "
            "img-src 'self' data:$"));
        CUBE_VERIFY2(expected.match(policy).hasMatch(), qPrintable(policy));
        // docs/web.md tells a site to send the release's own policy, and quotes none of its own
        // (which a new page or Qt would make wrong).
        QFile guide(QStringLiteral(PROJECT_SOURCE_DIR "/docs/web.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QByteArray guideText = guide.readAll();
        CUBE_VERIFY2(guideText.contains("Send the policy in the release's "
                                        "`content-security-policy.txt`"),
                     "docs/web.md does not point to the release's content-security-policy.txt");
        CUBE_VERIFY2(!guideText.contains("'sha256-"), "docs/web.md quotes a policy's hash");
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("visit"), &report));
        const QJsonObject look = report.value(QLatin1String("look")).toObject();
        QCOMPARE(look.value(QLatin1String("closeIconDrawn")).toBool(), true);
        QCOMPARE(look.value(QLatin1String("qtStyleApplied")).toBool(), true);
    }

    // In forced colours (Windows' contrast themes; Chromium's emulation, Firefox with its page
    // colours replaced by the visitor's), light and dark, the window's buttons stand out from the
    // title bar by 3:1 or more (WCAG 1.4.11), as shown, focused (with the focus ring's every
    // pixel) and under the pointer, measured in screenshots of the title bar.
    void controlsStandOutInForcedColours_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scheme");
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")})
                QTest::addRow("%s, %s", qPrintable(browser), qPrintable(scheme))
                    << browser << scheme;
        }
    }
    void controlsStandOutInForcedColours()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scheme);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("contrast"), &report, {scheme}));
        const QString what = compact(report);
        const QJsonObject modes = report.value(QLatin1String("modes")).toObject();
        QVERIFY2(modes.value(QLatin1String("forced")).toBool(), qPrintable(what));
        QCOMPARE(modes.value(QLatin1String("dark")).toBool(), scheme == QLatin1String("dark"));
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
        const QJsonObject looks = report.value(QLatin1String("looks")).toObject();
        const QString focused = looks.value(QLatin1String("focusedName")).toString();
        QCOMPARE(focused, QStringLiteral("Maximize"));
        for (const char *state : {"shown", "focused", "hovered"}) {
            const QJsonObject look = looks.value(QLatin1String(state)).toObject();
            for (const char *button : {"Maximize", "Close"}) {
                const QJsonObject seenButton = look.value(QLatin1String(button)).toObject();
                // A glyph (some tens of pixels), not a stray one.
                CUBE_VERIFY2(seenButton.value(QLatin1String("contrast")).toDouble() >= 3 &&
                                 seenButton.value(QLatin1String("strongPixels")).toInt() >= 20,
                             qPrintable(QStringLiteral("%1, %2: ")
                                            .arg(QLatin1String(state), QLatin1String(button)) +
                                        what));
            }
        }
        const QJsonObject ring =
            looks.value(QLatin1String("focused")).toObject().value(focused).toObject();
        CUBE_VERIFY2(ring.value(QLatin1String("ringShare")).toDouble() >= 0.99, qPrintable(what));
    }

    // Dragged by its title bar, with a mouse or a finger, to each edge of the page and past it,
    // the window stays where its buttons can be reached: its frame inside the page, against the
    // edge it was dragged to.
    void windowStaysWithinReach_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("pointer");
        QTest::newRow("chromium, mouse") << QStringLiteral("chromium") << QStringLiteral("mouse");
        QTest::newRow("chromium, touch") << QStringLiteral("chromium") << QStringLiteral("touch");
        // Firefox's driver gives no touch on the desktop.
        QTest::newRow("firefox, mouse") << QStringLiteral("firefox") << QStringLiteral("mouse");
    }
    void windowStaysWithinReach()
    {
        QFETCH(QString, browser);
        QFETCH(QString, pointer);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("drag"), &report, {pointer}));
        const QString what = compact(report);
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
        const QJsonObject viewport = report.value(QLatin1String("viewport")).toObject();
        const QRectF page(0, 0, viewport.value(QLatin1String("width")).toDouble(),
                          viewport.value(QLatin1String("height")).toDouble());
        const auto rectOf = [](const QJsonValue &value) {
            const QJsonObject r = value.toObject();
            return QRectF(r.value(QLatin1String("x")).toDouble(),
                          r.value(QLatin1String("y")).toDouble(),
                          r.value(QLatin1String("width")).toDouble(),
                          r.value(QLatin1String("height")).toDouble());
        };
        const QJsonObject drags = report.value(QLatin1String("drags")).toObject();
        QCOMPARE(drags.size(), 8);
        for (auto drag = drags.constBegin(); drag != drags.constEnd(); ++drag) {
            const QString where = drag.key() + QStringLiteral(": ") + what;
            const QJsonObject after = drag.value().toObject();
            const QRectF frame = rectOf(after.value(QLatin1String("frame")));
            CUBE_VERIFY2(page.adjusted(-0.5, -0.5, 0.5, 0.5).contains(frame), qPrintable(where));
            const QJsonObject buttons = after.value(QLatin1String("buttons")).toObject();
            QCOMPARE(buttons.keys(),
                     (QStringList{QStringLiteral("Close"), QStringLiteral("Maximize")}));
            for (const QJsonValue &button : buttons)
                CUBE_VERIFY2(page.contains(rectOf(button)), qPrintable(where));
            // It went as far as the page lets it.
            const QString name = drag.key();
            if (name.contains(QLatin1String("right")))
                CUBE_VERIFY2(qAbs(frame.right() - page.right()) < 1, qPrintable(where));
            if (name.contains(QLatin1String("bottom")))
                CUBE_VERIFY2(qAbs(frame.bottom() - page.bottom()) < 1, qPrintable(where));
            if (name.contains(QLatin1String("left")))
                CUBE_VERIFY2(qAbs(frame.left()) < 1, qPrintable(where));
            if (name.contains(QLatin1String("top")))
                CUBE_VERIFY2(qAbs(frame.top()) < 1, qPrintable(where));
        }
    }

    // Under reduced motion no transition or animation of the page's or Qt's style runs: none is
    // set on any element of the page or of Qt's shadow tree, and none runs with the pointer over
    // each of the window's buttons (where Qt's style fades their glyphs).
    void noMotionWhenReduced_data() { addBrowserRows(); }
    void noMotionWhenReduced()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("calm"), &report));
        const QJsonObject motion = report.value(QLatin1String("motion")).toObject();
        const QString what = QString::fromUtf8(QJsonDocument(motion).toJson());
        QCOMPARE(motion.keys(), (QStringList{QStringLiteral("Close"), QStringLiteral("Maximize"),
                                             QStringLiteral("still")}));
        for (const QJsonValue &found : motion)
            CUBE_VERIFY2(found.toArray().isEmpty(), qPrintable(what));
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(),
                     qPrintable(problemsOf(report)));
    }

    // Whenever the page's size changes and at start-up, the window keeps its frame, title bar and
    // close button inside the page, made smaller where the page is.
    void windowStaysInside_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QSize>("page");
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            const auto row = [&](const char *name, const char *scenario, const char *frame,
                                 QSize page) {
                QTest::addRow("%s, %s", qPrintable(browser), name)
                    << browser << QString::fromLatin1(scenario) << QString::fromLatin1(frame)
                    << page;
            };
            row("loaded narrower than the window", "narrow", "first", {240, 400});
            row("loaded wide", "shrink", "first", {1280, 800});
            row("shrunk", "shrink", "after", {500, 400});
            row("a phone in landscape", "turn", "first", {640, 360});
            row("turned to portrait", "turn", "after", {360, 640});
        }
    }
    void windowStaysInside()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QFETCH(QString, frame);
        QFETCH(QSize, page);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        const QJsonObject placed =
            report.value(QLatin1String("placed")).toObject().value(frame).toObject();
        CUBE_VERIFY2(!placed.isEmpty(), qPrintable(QJsonDocument(report).toJson()));
        const QJsonObject viewport = placed.value(QLatin1String("viewport")).toObject();
        QCOMPARE(QSize(viewport.value(QLatin1String("width")).toInt(),
                       viewport.value(QLatin1String("height")).toInt()),
                 page);
        const auto inside = [&](const char *part) {
            const QJsonObject r = placed.value(QLatin1String(part)).toObject();
            const QRectF rect(r.value(QLatin1String("x")).toDouble(),
                              r.value(QLatin1String("y")).toDouble(),
                              r.value(QLatin1String("width")).toDouble(),
                              r.value(QLatin1String("height")).toDouble());
            return !rect.isEmpty() &&
                   QRectF(QPointF(0, 0), QSizeF(page)).adjusted(0, 0, 0.5, 0.5).contains(rect);
        };
        CUBE_VERIFY2(inside("frame") && inside("titleBar") && inside("close"),
                     qPrintable(QJsonDocument(placed).toJson()));
        // The client area is as large as the page leaves room for, up to the window's own size.
        const QJsonObject client = placed.value(QLatin1String("client")).toObject();
        const double width = client.value(QLatin1String("width")).toDouble();
        QVERIFY(width <= 268);
        QVERIFY(width >= qMin(268, page.width() - 16));
    }

    // A lost WebGL context (a GPU reset, a phone reclaiming a background tab's graphics): Qt does
    // not make its contexts again, so the page takes the window away before it draws with a lost
    // one, says so within a second, and starting again draws the cube (a frame above). What a
    // visitor does next (the page resized and turned, zoomed, hidden and shown, keys pressed;
    // WebKit: the browser's window resized, keys) leaves the message as it was and throws and logs
    // nothing (the problems above): the program stopped drawing.
    void lostContext_data() { addAllBrowserRows(); }
    void lostContext()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("lost"), &report));
        QVERIFY(report.value(QLatin1String("lostContexts")).toInt() >= 1);
        QCOMPARE(report.value(QLatin1String("lost")).toString(),
                 QStringLiteral("The browser lost the program's graphics (the graphics card was "
                                "reset, or the page was in the background too long).Start it "
                                "again"));
        QVERIFY(report.value(QLatin1String("lostMessageAfterMs")).toDouble() < 1000);
        QCOMPARE(report.value(QLatin1String("afterLoss")).toString(),
                 report.value(QLatin1String("lost")).toString());
    }

    // Whatever does not start says so in words, within a few seconds: a script of the program's
    // that does not arrive, the module, or the page's own script (whose words its style sheet
    // shows after a while); a site's policy that does not allow compiling the module, in plain
    // words; and with JavaScript off the <noscript> text alone.
    void startFailures_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QString>("said");
        QFile file(folder + QStringLiteral("content-security-policy.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString policy = QString::fromUtf8(file.readAll()).trimmed();
        const auto missing = [](const char *file) {
            return QStringList{QStringLiteral("--missing"), QString::fromLatin1(file)};
        };
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
            QTest::addRow("%s, the module missing", qPrintable(browser))
                << browser << missing("litcube.wasm")
                << QStringLiteral("The program could not start: litcube.wasm did not arrive: 404 "
                                  "Not Found.");
            QTest::addRow("%s, a policy without wasm-unsafe-eval", qPrintable(browser))
                << browser
                << QStringList{QStringLiteral("--policy"),
                               QString(policy).remove(QStringLiteral(" 'wasm-unsafe-eval'"))}
                << QStringLiteral("The program could not start: this site's "
                                  "Content-Security-Policy does not let it run. Its script-src "
                                  "must allow wasm-unsafe-eval (see the release's "
                                  "content-security-policy.txt).");
            // The page's first script asks for its files: without it, none arrives, and the
            // page's own style says after a few seconds that they did not load.
            QTest::addRow("%s, a policy without the page's script", qPrintable(browser))
                << browser
                << QStringList{QStringLiteral("--policy"),
                               QString(policy).remove(
                                   QRegularExpression(QStringLiteral(" 'sha256-[^']*'(?=;)"))
                                       .match(policy)
                                       .captured())}
                << QStringLiteral("The program did not start: its files did not load. Reload "
                                  "the page; if that does not help, the site is missing some of "
                                  "them.");
            QTest::addRow("%s, the module's script missing", qPrintable(browser))
                << browser << missing("litcube.js")
                << QStringLiteral("The program could not start: litcube.js did not load. Reload "
                                  "the page; if that does not help, the site is missing the file.");
            QTest::addRow("%s, the page's style missing", qPrintable(browser))
                << browser << missing("page.css")
                << QStringLiteral("The program could not start: page.css did not load. Reload "
                                  "the page; if that does not help, the site is missing the file.");
            QTest::addRow("%s, the page's style sent as another type", qPrintable(browser))
                << browser
                << QStringList{QStringLiteral("--wrong-type"), QStringLiteral("page.css")}
                << QStringLiteral("The program could not start: page.css did not load. Reload "
                                  "the page; if that does not help, the site is missing the file.");
            QTest::addRow("%s, the page's script missing", qPrintable(browser))
                << browser << missing("page.js")
                << QStringLiteral("The program did not start: its files did not load. "
                                  "Reload the page; if that does not help, the site is missing "
                                  "some of them.");
            QTest::addRow("%s, JavaScript off", qPrintable(browser))
                << browser << QStringList()
                << QStringLiteral("This page runs a program written in C++ and needs JavaScript.");
        }
    }
    void startFailures()
    {
        QFETCH(QString, browser);
        QFETCH(QStringList, server);
        QFETCH(QString, said);
        QJsonObject report;
        if (server.isEmpty()) {
            QVERIFY(seen(browser, QStringLiteral("nojs"), &report));
            QCOMPARE(report.value(QLatin1String("shown")).toString(), said);
            return;
        }
        QVERIFY(seen(browser, QStringLiteral("missing"), &report, server));
        QCOMPARE(report.value(QLatin1String("status")).toString(), said);
        QVERIFY(report.value(QLatin1String("statusAfterMs")).toDouble() < 10000);
    }

    // What a screen reader meets: the page's title, its heading, then the program's area, a
    // figure named by what it shows, holding Qt's window: its title and its two buttons by name,
    // and nothing unnamed (Chromium's accessibility tree, in order; Firefox's and WebKit's are
    // not reachable through their drivers, where the figure's name and that Qt adds no "Enable
    // Screen Reader" button of its own are checked).
    void textAlternative_data() { addAllBrowserRows(); }
    void textAlternative()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("visit"), &report));
        QCOMPARE(report.value(QLatin1String("screenRole")).toString(), QStringLiteral("figure"));
        QCOMPARE(report.value(QLatin1String("screenName")).toString(),
                 QStringLiteral("A lit orange cube on a blue-green ground"));
        QCOMPARE(report.value(QLatin1String("a11yButton")).toBool(true), false);
        if (browser != QLatin1String("chromium"))
            return;
        QStringList order;
        for (const QJsonValue &node : report.value(QLatin1String("readingOrder")).toArray())
            order << node.toString();
        const QStringList expected{
            QStringLiteral("RootWebArea: Qt C++, OpenGL"),
            QStringLiteral("main: "),
            QStringLiteral("heading: Qt C++, OpenGL"),
            QStringLiteral("figure: A lit orange cube on a blue-green ground"),
            QStringLiteral("StaticText: Qt C++, OpenGL"),
            QStringLiteral("button: Maximize"),
            QStringLiteral("button: Close")};
        QCOMPARE(order, expected);
    }

    // axe-core's rules of WCAG 2.0 to 2.2, A and AA, and its best practices, over the live page
    // with Qt's shadow DOM, under the release's policy: no violation once the program has
    // started, nor once its window is closed (the page's message and "Start it again").
    void accessibilityAudit_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("when");
        for (const QString &browser : allBrowsers())
            for (const char *when : {"started", "closed"})
                QTest::addRow("%s, %s", qPrintable(browser), when)
                    << browser << QString::fromLatin1(when);
    }
    void accessibilityAudit()
    {
        QFETCH(QString, browser);
        QFETCH(QString, when);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("visit"), &report));
        const QJsonValue violations = report.value(QLatin1String("audit")).toObject().value(when);
        CUBE_VERIFY2(violations.isArray(), qPrintable(QJsonDocument(report).toJson()));
        CUBE_VERIFY2(violations.toArray().isEmpty(),
                     qPrintable(QJsonDocument(violations.toArray()).toJson()));
    }

    // The keyboard alone: from the page's start Tab reaches Maximize, then Close, and Shift+Tab
    // goes back; each stop is a named button, outside aria-hidden, with a focus ring that nothing
    // covers. Enter maximizes and the focus moves to Restore; Space restores and it moves back;
    // Enter on Close closes the window, and "Start it again" has the focus.
    void keyboard_data() { addAllBrowserRows(); }
    void keyboard()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("keyboard"), &report));
        // What is wrong with the focus stop FOCUS, which should be the button NAME; empty if
        // nothing.
        const auto wrongStop = [](const QJsonValue &value, const char *name) {
            const QJsonObject focus = value.toObject();
            const bool right =
                focus.value(QLatin1String("element")).toString() == QLatin1String("button") &&
                focus.value(QLatin1String("name")).toString() == QLatin1String(name) &&
                !focus.value(QLatin1String("insideAriaHidden")).toBool(true) &&
                focus.value(QLatin1String("indicator")).toBool() &&
                focus.value(QLatin1String("uncovered")).toBool() &&
                focus.value(QLatin1String("inside")).toBool();
            return right ? QString()
                         : QStringLiteral("not %1: %2").arg(QLatin1String(name), compact(focus));
        };
        const QJsonArray tabs = report.value(QLatin1String("tabs")).toArray();
        CUBE_VERIFY2(tabs.size() == 2, qPrintable(QJsonDocument(report).toJson()));
        // Where the focus is along the way: the two Tab stops, then after each button's press.
        const std::pair<QJsonValue, const char *> stops[] = {
            {tabs[0], "Maximize"},
            {tabs[1], "Close"},
            {report.value(QLatin1String("maximizeFocused")), "Maximize"},
            {report.value(QLatin1String("afterMaximize")), "Restore"},
            {report.value(QLatin1String("afterRestore")), "Maximize"},
            {report.value(QLatin1String("beforeClose")), "Close"},
            {report.value(QLatin1String("afterClose")), "Start it again"},
        };
        for (const auto &[value, name] : stops) {
            const QString wrong = wrongStop(value, name);
            CUBE_VERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        QVERIFY(report.value(QLatin1String("maximized"))
                    .toObject()
                    .value(QLatin1String("width"))
                    .toDouble() > 268);
        QCOMPARE(report.value(QLatin1String("restored"))
                     .toObject()
                     .value(QLatin1String("width"))
                     .toDouble(),
                 268.0);
        QCOMPARE(report.value(QLatin1String("closed")).toString(),
                 QStringLiteral("The program has ended: its window was closed.Start it again"));
    }

    // The window's controls are targets of at least 24 x 24 CSS pixels (WCAG 2.2's 2.5.8): its
    // buttons and the resize corner, at a desktop's size and on a phone; a tap on Close there
    // closes the window (Chromium's touch emulation: Firefox's driver has none).
    void targetSizes_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        for (const QString &browser : allBrowsers())
            QTest::addRow("%s, a desktop", qPrintable(browser))
                << browser << QStringLiteral("visit");
        for (const QString &browser : {QStringLiteral("chromium"), QStringLiteral("firefox")})
            QTest::addRow("%s, a phone (touch)", qPrintable(browser))
                << browser << QStringLiteral("turn");
    }
    void targetSizes()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report));
        const QJsonObject controls = report.value(QLatin1String("controls")).toObject();
        const QJsonObject buttons = controls.value(QLatin1String("buttons")).toObject();
        CUBE_VERIFY2(buttons.keys() ==
                         (QStringList{QStringLiteral("Close"), QStringLiteral("Maximize")}),
                     qPrintable(QJsonDocument(report).toJson()));
        QMap<QString, QJsonObject> targets{{QStringLiteral("the resize corner"),
                                            controls.value(QLatin1String("corner")).toObject()}};
        for (const QString &name : buttons.keys())
            targets.insert(name, buttons.value(name).toObject());
        for (auto target = targets.cbegin(); target != targets.cend(); ++target) {
            const double width = target->value(QLatin1String("width")).toDouble();
            const double height = target->value(QLatin1String("height")).toDouble();
            CUBE_VERIFY2(
                width >= 24 && height >= 24,
                qPrintable(QStringLiteral("%1: %2 x %3").arg(target.key()).arg(width).arg(height)));
        }
        if (scenario == QLatin1String("turn") && browser == QLatin1String("chromium"))
            QCOMPARE(report.value(QLatin1String("closed")).toString(),
                     QStringLiteral("The program has ended: its window was closed.Start it again"));
    }

    // Closing the window by its button ends the program; the page then says so and offers a
    // button that starts it again.
    void closingTheWindow_data() { addAllBrowserRows(); }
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
