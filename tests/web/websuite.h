#pragma once

// What the web tests share: the release made from the checkout (scripts/web --if-cached), its
// site (packaging/web/serve on a free loopback port), Firefox's and WebKitGTK's X server, and
// what tests/support/web-driver saw, each (browser, scenario, variant) driven once and its report
// read by every test class that checks it. The test plan is in docs/web.md.

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class XServer;

class WebSuite
{
public:
    WebSuite();
    ~WebSuite();

    // Makes the release and starts its site and the X server, once: empty when done, or why
    // not. *skipped says whether that is a skip (what the release needs is not built).
    QString prepare(bool *skipped);

    // Runs the driver for BROWSER's SCENARIO with its VARIANT once and puts what it saw into
    // *report, with "outputFolder" (where its frames are): whether it ran, saying why not where
    // it did not.
    bool seen(const QString &browser, const QString &scenario, QJsonObject *report,
              const QStringList &variant = {});

    QString folder; // the release folder
    QString address;

private:
    QString previousRelease(QString *why);

    bool prepared = false;
    QString prepareFailure;
    bool prepareSkipped = false;
    QTemporaryDir work;
    QProcess server;
    std::unique_ptr<XServer> display;
    QMap<QString, QJsonObject> reports;
    QString previousFolder;
    QString previousWhy;
};

// Each area's test class derives from this: the suite, and the checks the areas share.
class WebTests : public QObject
{
    Q_OBJECT

protected:
    explicit WebTests(WebSuite &suite)
        : suite(suite)
        , folder(suite.folder)
    {}

    bool seen(const QString &browser, const QString &scenario, QJsonObject *report,
              const QStringList &variant = {})
    {
        return suite.seen(browser, scenario, report, variant);
    }

    // The browsers every scenario runs in, and WebKitGTK too for those it runs (visit, keyboard,
    // lost).
    static const QStringList &browsers();
    static const QStringList &allBrowsers();
    // A "browser" column with a row for each of browsers() or allBrowsers(), named as the
    // browser.
    static void addBrowserRows();
    static void addAllBrowserRows();
    // Whether BROWSER runs SCENARIO: Chromium and Firefox each of tests/web/drive.js's but
    // "app" (Chromium alone), WebKitGTK those of tests/web/drive-webkit.js. A driver asked for
    // another fails, so that this and their tables cannot differ unseen.
    static bool runs(const QString &browser, const QString &scenario);

    // A report (or a part of one) as one line of JSON, for a failure's message.
    static QString compact(const QJsonObject &object);
    // The problems the driver saw, as JSON text for a failure's message.
    static QString problemsOf(const QJsonObject &report);
    // Whether a start (whatRan in tests/web/drive.js) ran the marked release MARK whole: its
    // scripts, its style and its module all that release's (tests/web/site.js).
    static bool ranWhole(const QJsonObject &ran, const QString &mark);
    // Whether KEPT, the names of the browser's caches, holds one copy of this build's release.
    static bool keepsOneCopyOfThisRelease(const QStringList &kept);
    // Whether each start in RAN (whatRan in tests/web/drive.js) ran this build's release, its
    // service worker controlling the page.
    static bool allRanThisRelease(const QJsonArray &ran);

    WebSuite &suite;
    const QString &folder;
};

// Each test class's initTestCase: the suite prepared, or the class skipped or failed as it is.
#define WEB_SUITE_READY(suite)                                                                     \
    do {                                                                                           \
        bool skipped = false;                                                                      \
        const QString why = (suite).prepare(&skipped);                                             \
        if (skipped)                                                                               \
            QSKIP(qPrintable(why));                                                                \
        if (!why.isEmpty())                                                                        \
            QFAIL(qPrintable(why));                                                                \
    } while (false)

// The test classes, one per area, each in its own file in tests/web/.
std::unique_ptr<QObject> makeReleaseTests(WebSuite &suite);
std::unique_ptr<QObject> makePageTests(WebSuite &suite);
std::unique_ptr<QObject> makeOfflineTests(WebSuite &suite);
std::unique_ptr<QObject> makeAccessTests(WebSuite &suite);
