/*
 * Builds the web release once, serves it on a loopback port and drives browsers against it,
 * keeping what a run reported so that several test classes can read it. prepare has to succeed
 * before seen is called: it fills folder and address and starts the X server whose environment the
 * browsers other than Chromium get. seen looks a run up by browser, scenario and variant, and
 * starts the driver when there is no entry yet. Failed preparations and driver runs are kept too,
 * so they are reported again without being repeated. The WebTests functions list the browsers and
 * judge parts of the reports.
 */
#include "websuite.h"

#include "command.h"
#include "release.h"
#include "xserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

WebSuite::WebSuite() = default;

WebSuite::~WebSuite()
{
    // This runs before the members are destroyed, so the server is asked to stop while the
    // temporary folder still exists and before QProcess's own destructor would kill it.
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        server.waitForFinished();
    }
}

QString WebSuite::prepare(bool *skipped)
{
    if (!prepared) {
        // Set before the work starts, so that a failed attempt counts as done: later test classes
        // get the stored reason, not a second build.
        prepared = true;
        // The lambda is called on the spot, so whichever return is reached becomes the stored
        // reason; the empty string at its end means success.
        prepareFailure = [this]() -> QString {
            if (!work.isValid())
                return QStringLiteral("no temporary folder");
            const CommandResult made = runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/scripts/web"),
                                                  {QStringLiteral("--if-cached")});
            // Status 3 is a skip, not a failure. The reason is still returned as text, so a caller
            // has to look at *skipped first, as WEB_SUITE_READY does.
            if (made.status == 3) {
                prepareSkipped = true;
                return made.output.trimmed() + QStringLiteral(" (scripts/web builds all it needs)");
            }
            const QStringList lines = made.output.trimmed().split(QLatin1Char('\n'));
            if (made.status != 0 || lines.size() < 3)
                return QStringLiteral("scripts/web failed: ") + made.output;
            // The folder is the third line from the end, whatever the script printed earlier: of 5
            // lines, the one at index 2. File names are appended to it directly, so it has to end
            // with a slash.
            folder = lines[lines.size() - 3].trimmed();
            if (!QFile::exists(folder + QStringLiteral("litcube.wasm")))
                return QStringLiteral("no litcube.wasm in what scripts/web made: ") + made.output;
            // The server's error output goes to the test's own, which leaves standard output for
            // the address read below.
            server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            server.start(QStringLiteral(PROJECT_SOURCE_DIR "/packaging/web/serve"), {folder});
            if (!server.waitForStarted() || !server.waitForReadyRead(20000))
                return QStringLiteral("packaging/web/serve did not start");
            address = QString::fromUtf8(server.readLine()).trimmed();
            if (!address.startsWith(QLatin1String("http://127.0.0.1:")))
                return QStringLiteral("packaging/web/serve said: ") + address;
            display = std::make_unique<XServer>(QSize(1280, 1024));
            if (!display->running())
                return display->errorText();
            return QString();
        }();
    }
    *skipped = prepareSkipped;
    return prepareFailure;
}

// The web release of the last commit before the release's record (1.0.219), made by that commit's
// own scripts/web in a clone of the project, once: its page, its worker's code and its module as
// visitors of that release keep them. Empty, with *why set, where it cannot be made.
QString WebSuite::previousRelease(QString *why)
{
    static const QString commit = QStringLiteral("cc056084069fa0b7a9c6e3ffbf6e792f077290d4");
    // Both strings are empty until the first attempt, which fills one of them; a failure is
    // therefore not tried again either.
    if (previousFolder.isEmpty() && previousWhy.isEmpty()) {
        const QString clone = work.filePath(QStringLiteral("previous"));
        CommandResult step = cloneProject(clone);
        if (step.status == 0)
            step = runCommand(QStringLiteral("git"),
                              {QStringLiteral("-C"), clone, QStringLiteral("checkout"),
                               QStringLiteral("--quiet"), commit});
        // Its own Qt for WebAssembly is not this release's: built once, where the cache does not
        // hold it yet (about 10 minutes on 2 cores), and kept.
        if (step.status == 0)
            step = runCommand(clone + QStringLiteral("/scripts/web"), {},
                              QProcessEnvironment::systemEnvironment(), clone, 1200000);
        const QStringList lines = step.output.trimmed().split(QLatin1Char('\n'));
        // After a failed step the later ones are skipped, so step still holds the output of the
        // one that failed.
        if (step.status == 0 && lines.size() >= 3)
            previousFolder = lines[lines.size() - 3].trimmed();
        else
            previousWhy = QStringLiteral("the release of %1 was not made: %2")
                              .arg(commit, step.output.right(2000));
    }
    *why = previousWhy;
    return previousFolder;
}

bool WebSuite::seen(const QString &browser, const QString &scenario, QJsonObject *report,
                    const QStringList &variant)
{
    const QString variantText = variant.join(QLatin1Char(' '));
    // Without a variant the key ends in a space, as in "firefox visit ".
    const QString key = browser + QLatin1Char(' ') + scenario + QLatin1Char(' ') + variantText;
    if (!reports.contains(key)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (browser != QLatin1String("chromium"))
            environment = display->environment();
        if (variant.contains(QLatin1String("previous"))) {
            QString why;
            const QString previous = previousRelease(&why);
            if (previous.isEmpty()) {
                qWarning().noquote() << why;
                // Nothing is stored in reports here and *report is left as it was; previousRelease
                // remembers the reason itself.
                return false;
            }
            environment.insert(QStringLiteral("LITCUBE_PREVIOUS_RELEASE"), previous);
        }
        // A run without a variant writes to a folder such as firefox-visit; with one, the hash of
        // the variant's text is added, which keeps the runs of one scenario apart.
        const QString out = work.filePath(
            browser + QLatin1Char('-') +
            (variant.isEmpty() ? scenario : scenario + QString::number(qHash(variantText))));
        // The driver makes each scenario's site: this release at the root of packaging/web/serve,
        // or a server of its own.
        const CommandResult run =
            runCommand(QStringLiteral(PROJECT_SOURCE_DIR "/tests/support/web-driver"),
                       QStringList{browser, scenario, folder, address, out} + variant, environment,
                       QString(), 600000);
        QFile file(out + QStringLiteral("/report.json"));
        QJsonObject saw;
        if (run.status != 0 || !file.open(QIODevice::ReadOnly)) {
            // The failure is stored under "error", the key tested below, so asking for the same
            // run again warns and returns false without starting the driver.
            saw.insert(QStringLiteral("error"), run.output);
        } else {
            saw = QJsonDocument::fromJson(file.readAll()).object();
            saw.insert(QStringLiteral("outputFolder"), out);
        }
        reports.insert(key, saw);
    }
    *report = reports[key];
    if (!report->contains(QLatin1String("error")))
        return true;
    qWarning().noquote() << "the driver did not run:"
                         << report->value(QLatin1String("error")).toString();
    return false;
}

const QStringList &WebTests::browsers()
{
    static const QStringList list{QStringLiteral("chromium"), QStringLiteral("firefox")};
    return list;
}

const QStringList &WebTests::allBrowsers()
{
    static const QStringList list = browsers() + QStringList{QStringLiteral("webkit")};
    return list;
}

void WebTests::addBrowserRows()
{
    QTest::addColumn<QString>("browser");
    QTest::newRow("Chromium") << QStringLiteral("chromium");
    QTest::newRow("Firefox") << QStringLiteral("firefox");
}

void WebTests::addAllBrowserRows()
{
    // Adds the column as well, which has to exist before the row below.
    addBrowserRows();
    QTest::newRow("WebKitGTK") << QStringLiteral("webkit");
}

bool WebTests::runs(const QString &browser, const QString &scenario)
{
    if (browser == QLatin1String("webkit"))
        return QStringList{QStringLiteral("visit"), QStringLiteral("keyboard"),
                           QStringLiteral("lost")}
            .contains(scenario);
    // For example, "app" gives true for chromium and false for firefox, while "visit" gives true
    // for both.
    return scenario != QLatin1String("app") || browser == QLatin1String("chromium");
}

QString WebTests::compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString WebTests::problemsOf(const QJsonObject &report)
{
    return QString::fromUtf8(
        QJsonDocument(report.value(QLatin1String("problems")).toArray()).toJson());
}

bool WebTests::ranWhole(const QJsonObject &ran, const QString &mark)
{
    QJsonObject scripts;
    for (const char *script : {"qtloader.js", "litcube.js", "page.js"})
        scripts.insert(QLatin1String(script), mark);
    // The objects are compared whole, so a script that is absent, extra or from another release
    // makes this false.
    return ran.value(QLatin1String("scripts")).toObject() == scripts &&
           ran.value(QLatin1String("style")).toString() == mark &&
           ran.value(QLatin1String("module")).toString() == mark;
}

bool WebTests::keepsOneCopyOfThisRelease(const QStringList &kept)
{
    // No match and two matches both give false: a second copy left in the caches counts as much as
    // a lacking one.
    return kept.filter(QRegularExpression(QStringLiteral(" " LITCUBE_VERSION " [0-9a-f]{16}$")))
               .size() == 1;
}

bool WebTests::allRanThisRelease(const QJsonArray &ran)
{
    // An empty array gives true, so a test that needs a start to have happened has to check that
    // separately. A start without "version" or "controlled" gives false.
    for (const QJsonValue &start : ran) {
        if (start.toObject().value(QLatin1String("version")).toString() !=
                QStringLiteral(LITCUBE_VERSION) ||
            !start.toObject().value(QLatin1String("controlled")).toBool())
            return false;
    }
    return true;
}
