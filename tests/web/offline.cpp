// Offline and deployments: the release installable and kept by its service worker, a site
// without the worker, new releases, rollbacks and half-deployed sites, a damaged or cleared copy,
// a site that errs, and what a first visit downloads.

#include "websuite.h"

#include "command.h"
#include "cubeframe.h"
#include "release.h"
#include "verify.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <tuple>

namespace {
// Whether every problem in REPORT is a note the browser makes of what the scenario did, as NOTE
// matches it.
bool onlyNotes(const QJsonObject &report, const QRegularExpression &note)
{
    for (const QJsonValue &problem : report.value(QLatin1String("problems")).toArray()) {
        if (!note.match(problem.toString()).hasMatch())
            return false;
    }
    return true;
}

// Whether every problem in REPORT is the browser's own note of a site that wants no worker: the
// file, the directive, or (Chromium's console) "... was received when fetching the script".
bool onlyNotesOfNoWorker(const QJsonObject &report)
{
    return onlyNotes(report, QRegularExpression(QStringLiteral(
                                 "service-worker\\.js|worker-src|when fetching the script")));
}
} // namespace

class TestWebOffline : public WebTests
{
    Q_OBJECT

public:
    explicit TestWebOffline(WebSuite &suite)
        : WebTests(suite)
    {}

private slots:
    void initTestCase() { WEB_SUITE_READY(suite); }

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

    // A site that offers nothing to install (the manifest and the touch icon removed, as
    // docs/web.md says) still has its release kept: the copy is whole without them, and a visit
    // with the site gone runs it; the only problems are the browser's notes of the two files
    // (offline, the manifest's request fails: there is none to keep).
    void offlineWithoutInstallFiles_data() { addBrowserRows(); }
    void offlineWithoutInstallFiles()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("offline"), &report, {QStringLiteral("noinstall")}));
        const QString problems = problemsOf(report);
        CUBE_VERIFY2(onlyNotes(report, QRegularExpression(QStringLiteral(
                                           "manifest\\.webmanifest|apple-touch-icon\\.png|"
                                           "^console error: Failed to load resource: (the server "
                                           "responded with a status of 404|net::ERR_FAILED)"))),
                     qPrintable(problems));
        const QStringList kept = report.value(QLatin1String("kept")).toVariant().toStringList();
        CUBE_VERIFY2(keepsOneCopyOfThisRelease(kept),
                     qPrintable(kept.join(QLatin1Char('\n')) + problems));
        const QJsonArray ran = report.value(QLatin1String("ran")).toArray();
        CUBE_VERIFY2(ran.size() == 1 && allRanThisRelease(ran), qPrintable(problems));
    }

    // A page the site has edited (one meta tag) is not the release's: the program runs, nothing
    // is kept, and the page says in its console which file stopped the copy and that offline is
    // off (for the site's operator; the visitor is told nothing, having nothing to do).
    void editedPageNotKept_data() { addBrowserRows(); }
    void editedPageNotKept()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("firstvisit"), &report, {QStringLiteral("edited")}));
        const QString what = compact(report);
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
        QCOMPARE(report.value(QLatin1String("worker")).toString(),
                 QStringLiteral("install failed"));
        const QStringList kept = report.value(QLatin1String("kept")).toVariant().toStringList();
        CUBE_VERIFY2(kept.filter(QStringLiteral("litcube ")).isEmpty(), qPrintable(what));
        const QStringList console =
            report.value(QLatin1String("console")).toVariant().toStringList();
        CUBE_VERIFY2(
            console.filter(QStringLiteral("the site's index.html is not the release's")).size() ==
                    1 &&
                console.filter(QStringLiteral("Offline is off")).size() == 1,
            qPrintable(what));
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
        for (const QString &browser : browsers()) {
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
        CUBE_VERIFY2(onlyNotesOfNoWorker(report), qPrintable(problemsOf(report)));
        CUBE_VERIFY2(
            report.value(QLatin1String("worker")).toString().startsWith(QStringLiteral("refused")),
            qPrintable(report.value(QLatin1String("worker")).toString() + problemsOf(report)));
        const QJsonObject ran = report.value(QLatin1String("ran")).toArray().at(0).toObject();
        QCOMPARE(ran.value(QLatin1String("version")).toString(), QStringLiteral(LITCUBE_VERSION));
        QVERIFY(!ran.value(QLatin1String("controlled")).toBool());
        QCOMPARE(report.value(QLatin1String("kept")).toArray(), QJsonArray());
        // Its frame, as without a worker.
        const QImage image(report.value(QLatin1String("outputFolder")).toString() +
                           QStringLiteral("/first.png"));
        QCOMPARE(image.size(), QSize(268, 268));
        const cubeframe::Result result = cubeframe::compare(image);
        CUBE_VERIFY2(result.ok(), qPrintable(result.summary()));
    }

    // A site that wants no worker any more, the same two ways, reaches a returning visitor whose
    // browser keeps the release: the visit online runs the release from the site, then the
    // worker and its copies go, and a visit with the site gone gets the browser's own error
    // (nothing of the program is kept); the only problems are the browser's notes of it.
    void siteTakesTheWorkerAway_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("how");
        for (const QString &browser : browsers()) {
            QTest::addRow("%s, service-worker.js taken away", qPrintable(browser))
                << browser << QStringLiteral("missing");
            QTest::addRow("%s, a policy with worker-src 'none'", qPrintable(browser))
                << browser << QStringLiteral("policy");
        }
    }
    void siteTakesTheWorkerAway()
    {
        QFETCH(QString, browser);
        QFETCH(QString, how);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("optout"), &report, {how}));
        CUBE_VERIFY2(onlyNotesOfNoWorker(report), qPrintable(problemsOf(report)));
        const QString what = compact(report);
        const QJsonObject ran = report.value(QLatin1String("ran")).toObject();
        QCOMPARE(ran.value(QLatin1String("version")).toString(), QStringLiteral(LITCUBE_VERSION));
        const QJsonObject left = report.value(QLatin1String("left")).toObject();
        CUBE_VERIFY2(left.value(QLatin1String("registrations")).toInt(-1) == 0 &&
                         left.value(QLatin1String("kept")).toArray().isEmpty(),
                     qPrintable(what));
        CUBE_VERIFY2(
            !report.value(QLatin1String("offline")).toString().startsWith(QLatin1String("HTTP")),
            qPrintable(what));
    }

    // Whether each of a deployment's STEPS (tests/web/drive.js releaseSteps) kept the copies of
    // the releases KEPT, by their marks, and ran the build it served, whole; WHY says where not.
    static bool stepsKept(const QJsonArray &steps, const QList<QStringList> &kept, QString *why)
    {
        for (int i = 0; i < steps.size(); ++i) {
            const QJsonObject step = steps.at(i).toObject();
            QStringList copies = step.value(QLatin1String("kept")).toVariant().toStringList();
            copies.sort();
            if (copies != kept.value(i) ||
                !ranWhole(step.value(QLatin1String("ran")).toObject(),
                          step.value(QLatin1String("served")).toString())) {
                *why = QStringLiteral("step %1: ").arg(i + 1) + compact(step);
                return false;
            }
        }
        return true;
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
        // Each start ran the build served, whole (C too, though A's copy of its version is kept).
        QString why;
        CUBE_VERIFY2(stepsKept(steps,
                               {{QStringLiteral("a")},
                                {QStringLiteral("a"), QStringLiteral("b")},
                                {QStringLiteral("a"), QStringLiteral("b")},
                                {QStringLiteral("a"), QStringLiteral("c")},
                                {QStringLiteral("c"), QStringLiteral("z")}},
                               &why),
                     qPrintable(why));
    }

    // An update where the browser's storage has room for two copies and not three (Firefox, its
    // storage's limit fixed, each release's module 1.6 MB larger by bytes that do not compress):
    // the third release is still kept, the copy no page runs dropped to make room for it (never
    // the one activated last), and each start runs the build served, whole. Chromium's own quota
    // for tests (DevTools' Storage.overrideQuotaForOrigin) left the install waiting, with nothing
    // written and no error: Firefox alone.
    void updateShortOfRoom()
    {
        QJsonObject report;
        QVERIFY(seen(QStringLiteral("firefox"), QStringLiteral("quota"), &report));
        const QString problems = problemsOf(report);
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(),
                     qPrintable(problems));
        const QJsonArray steps = report.value(QLatin1String("steps")).toArray();
        CUBE_VERIFY2(steps.size() == 3, qPrintable(problems));
        QString why;
        CUBE_VERIFY2(stepsKept(steps,
                               {{QStringLiteral("a")},
                                {QStringLiteral("a"), QStringLiteral("b")},
                                {QStringLiteral("b"), QStringLiteral("c")}},
                               &why),
                     qPrintable(why));
        for (const QJsonValue &step : steps)
            CUBE_VERIFY2(step.toObject().value(QLatin1String("usage")).toDouble() <=
                             step.toObject().value(QLatin1String("quota")).toDouble(),
                         qPrintable(compact(step.toObject())));
        // A third copy would not have fitted beside the two: room was made for it, not found.
        const double one = steps.at(0).toObject().value(QLatin1String("usage")).toDouble();
        const double two = steps.at(1).toObject().value(QLatin1String("usage")).toDouble();
        const double quota = steps.at(2).toObject().value(QLatin1String("quota")).toDouble();
        CUBE_VERIFY2(two + (two - one) > quota, qPrintable(compact(report)));
    }

    // A returning visitor whose browser keeps release A whole, on a site that put up B with a
    // file its page runs missing or failing: A starts instead, from its copy, as offline, after
    // one more navigation (the page asks the worker for the kept release), saying that the
    // site's new release could not load; the address is the page's own again. Where one file is
    // missing and another is another release's, the page waits for the site as for any
    // half-deployed one (that rule wins), and runs B once B is whole.
    void brokenUpdateRunsTheKeptRelease_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("what");
        for (const QString &browser : browsers())
            for (const char *what : {"module404", "module500", "script404", "mixed"})
                QTest::addRow("%s, %s", qPrintable(browser), what)
                    << browser << QString::fromLatin1(what);
    }
    void brokenUpdateRunsTheKeptRelease()
    {
        QFETCH(QString, browser);
        QFETCH(QString, what);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("broken"), &report, {what}));
        const QString text = compact(report);
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(text));
        const QJsonObject ran = report.value(QLatin1String("ran")).toObject();
        const QJsonObject releases = report.value(QLatin1String("releases")).toObject();
        const bool mixed = what == QLatin1String("mixed");
        const QString mark = mixed ? QStringLiteral("b") : QStringLiteral("a");
        CUBE_VERIFY2(ranWhole(ran, mark) &&
                         ran.value(QLatin1String("version")) ==
                             releases.value(mark).toObject().value(QLatin1String("version")),
                     qPrintable(text));
        CUBE_VERIFY2(
            !report.value(QLatin1String("address")).toString().contains(QLatin1String("kept")),
            qPrintable(text));
        if (mixed) {
            CUBE_VERIFY2(report.value(QLatin1String("status")).isNull(), qPrintable(text));
            return;
        }
        QCOMPARE(report.value(QLatin1String("status")).toString(),
                 QStringLiteral("The site's new release could not load: this is the release "
                                "this browser keeps."));
        // One load more, the page's own at ?kept (the address put back after it is a
        // navigation within the page, which Chromium reports too).
        const QJsonArray navigations = report.value(QLatin1String("navigations")).toArray();
        CUBE_VERIFY2(navigations.size() >= 2 &&
                         navigations.at(1).toString().endsWith(QLatin1String("?kept=")),
                     qPrintable(text));
        int kept = 0;
        for (const QJsonValue &navigation : navigations)
            kept += navigation.toString().contains(QLatin1String("kept"));
        QCOMPARE(kept, 1);
    }

    // Offline, with the copy of the current release damaged, an older copy kept whole starts,
    // from its own page: that release whole, never the current page with the older files. With
    // no copy whole the worker answers with its own page, never a damaged copy's: it says in
    // words that the network is needed once, in a window with the program's title bar, its
    // style admitted by the site's policy; and once the site is back its "Try again" starts the
    // current release, whole.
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
        const QImage image(report.value(QLatin1String("outputFolder")).toString() +
                           QStringLiteral("/older copy.png"));
        QCOMPARE(image.size(), QSize(268, 268));
        const cubeframe::Result result = cubeframe::compare(image);
        CUBE_VERIFY2(result.ok(), qPrintable(result.summary()));
        CUBE_VERIFY2(report.value(QLatin1String("status"))
                         .toString()
                         .contains(QLatin1String("Open the page once while online")),
                     qPrintable(what));
        const QJsonObject own = report.value(QLatin1String("ownPage")).toObject();
        CUBE_VERIFY2(own.value(QLatin1String("title")) == QLatin1String("Qt C++, OpenGL") &&
                         own.value(QLatin1String("titleFont"))
                             .toString()
                             .startsWith(QLatin1String("system-ui")) &&
                         own.value(QLatin1String("frame")) == QLatin1String("4px"),
                     qPrintable(what));
        CUBE_VERIFY2(own.value(QLatin1String("links")).toArray() ==
                             QJsonArray{QStringLiteral("Try again")} &&
                         own.value(QLatin1String("scripts")).toInt(-1) == 0,
                     qPrintable(what));
        const QJsonObject again = report.value(QLatin1String("again")).toObject();
        const QJsonObject current =
            report.value(QLatin1String("releases")).toObject().value(QLatin1String("b")).toObject();
        CUBE_VERIFY2(again.value(QLatin1String("version")) ==
                             current.value(QLatin1String("version")) &&
                         ranWhole(again, QStringLiteral("b")),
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
        for (const QString &browser : browsers()) {
            QTest::addRow("%s, the install succeeds", qPrintable(browser))
                << browser << QStringLiteral("whole");
            QTest::addRow("%s, the install fails", qPrintable(browser))
                << browser << QStringLiteral("fails");
            QTest::addRow("%s, no worker", qPrintable(browser))
                << browser << QStringLiteral("none");
            // Arriving at the folder without its slash (the page puts it into its address in
            // place) and from a link with a query: the worker finds the page under that address.
            QTest::addRow("%s, the install succeeds, at the address without its slash",
                          qPrintable(browser))
                << browser << QStringLiteral("whole noslash");
            QTest::addRow("%s, the install succeeds, from a link with ?utm_source=",
                          qPrintable(browser))
                << browser << QStringLiteral("whole utm");
            // In a private window the browser's cache is the page's alone: the worker takes
            // what the page hands it.
            if (browser == QLatin1String("firefox"))
                QTest::addRow("%s, the install succeeds, in a private window", qPrintable(browser))
                    << browser << QStringLiteral("whole private");
        }
        // WebKitGTK's private mode, where a request with cache: 'only-if-cached' goes to the site.
        QTest::newRow("webkit, the install succeeds, in private mode")
            << QStringLiteral("webkit") << QStringLiteral("whole private");
    }
    void firstVisitDownloadsOnce()
    {
        QFETCH(QString, browser);
        QFETCH(QString, site);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("firstvisit"), &report, site.split(QLatin1Char(' '))));
        site = site.section(QLatin1Char(' '), 0, 0);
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
        // In WebKit's private mode the page's own fetch of a file it has loaded by an element
        // goes to the site again: it hands the worker the module, which it holds, and the others
        // (a few hundred KB) are sent twice.
        const QStringList pageReadsAgain =
            browser == QLatin1String("webkit")
                ? QStringList{QStringLiteral("index.html"), QStringLiteral("page.js"),
                              QStringLiteral("page.css"),   QStringLiteral("qtloader.js"),
                              QStringLiteral("litcube.js"), QStringLiteral("first-frame-1x.png")}
                : QStringList();
        QStringList sentAgain;
        for (auto file = sentToPage.cbegin(); file != sentToPage.cend(); ++file) {
            if (file.value() > sizes.value(file.key()).toDouble() &&
                !pageReadsAgain.contains(file.key()))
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
        for (const QString &browser : browsers()) {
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

    // A first visit whose download of the module is cut off half way (a server restarted, a
    // dropped line) asks for it again by itself: cut once, the program starts, the module asked
    // for twice. Cut every time, the page says which file did not arrive whole and offers to try
    // again; once the site is whole, that button starts the program. The only problems are the
    // browser's own notes of the cut requests.
    void cutOffDownloadTriesAgain_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("cuts");
        for (const QString &browser : browsers()) {
            QTest::addRow("%s, cut once", qPrintable(browser)) << browser << QStringLiteral("1");
            QTest::addRow("%s, cut every time", qPrintable(browser))
                << browser << QStringLiteral("3");
        }
    }
    void cutOffDownloadTriesAgain()
    {
        QFETCH(QString, browser);
        QFETCH(QString, cuts);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("cutoff"), &report, {cuts}));
        const QString what = compact(report);
        for (const QJsonValue &problem : report.value(QLatin1String("problems")).toArray())
            CUBE_VERIFY2(
                (problem.toString().contains(QLatin1String("litcube.wasm")) ||
                 problem.toString().contains(QLatin1String("ERR_CONTENT_LENGTH_MISMATCH"))) &&
                    !problem.toString().startsWith(QLatin1String("driver:")),
                qPrintable(what));
        const QJsonObject ran = report.value(QLatin1String("ran")).toObject();
        CUBE_VERIFY2(ran.value(QLatin1String("version")).toString() ==
                         QStringLiteral(LITCUBE_VERSION),
                     qPrintable(what));
        const QImage image(report.value(QLatin1String("outputFolder")).toString() +
                           QStringLiteral("/first.png"));
        QCOMPARE(image.size(), QSize(268, 268));
        const cubeframe::Result result = cubeframe::compare(image);
        CUBE_VERIFY2(result.ok(), qPrintable(result.summary()));
        const QString outcome = report.value(QLatin1String("outcome")).toString();
        const int answers = report.value(QLatin1String("moduleAnswers")).toInt();
        if (cuts == QLatin1String("1")) {
            CUBE_VERIFY2(outcome == QLatin1String("started") && answers >= 2, qPrintable(what));
            return;
        }
        // Asked for three times (once and twice again), then said.
        CUBE_VERIFY2(outcome == QStringLiteral("The program could not start: litcube.wasm did not "
                                               "arrive whole (its download was cut off, and "
                                               "again when asked again).Try again") &&
                         answers == 3 &&
                         report.value(QLatin1String("button")).toString() ==
                             QLatin1String("Try again"),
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
};

std::unique_ptr<QObject> makeOfflineTests(WebSuite &suite)
{
    return std::make_unique<TestWebOffline>(suite);
}

#include "offline.moc"
