// The page and its window: the title, the window's size and frames at each device pixel ratio
// and page size, where the window stays, what the page says when the program does not start,
// is lost or is closed, and no console error or failed request in any of it.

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
// The pixels of A and B whose colours differ (by more than 2 in a channel) where B's colour is
// that of each of its neighbours: a cube's edge may be drawn a pixel to either side, a face not.
int differingAwayFromEdges(const QImage &a, const QImage &b)
{
    const auto near = [](QRgb one, QRgb other) {
        return qAbs(qRed(one) - qRed(other)) <= 2 && qAbs(qGreen(one) - qGreen(other)) <= 2 &&
               qAbs(qBlue(one) - qBlue(other)) <= 2;
    };
    int differing = 0;
    for (int y = 1; y + 1 < b.height(); ++y) {
        for (int x = 1; x + 1 < b.width(); ++x) {
            const QRgb expected = b.pixel(x, y);
            if (near(a.pixel(x, y), expected))
                continue;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = !near(b.pixel(x + dx, y + dy), expected);
            differing += !edge;
        }
    }
    return differing;
}
} // namespace

class TestWebPage : public WebTests
{
    Q_OBJECT

public:
    explicit TestWebPage(WebSuite &suite)
        : WebTests(suite)
    {}

private slots:
    void initTestCase() { WEB_SUITE_READY(suite); }

    void pageAndWindow_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("backing"); // the canvas's pixels across
        for (const QString &browser : allBrowsers()) {
            for (const auto &[ratio, scenario, backing] :
                 {std::make_tuple(1, "visit", 268), std::make_tuple(2, "hidpi", 536)}) {
                if (runs(browser, QLatin1String(scenario)))
                    QTest::addRow("%s, device pixel ratio %d", qPrintable(browser), ratio)
                        << browser << QString::fromLatin1(scenario) << backing;
            }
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
        for (const QString &browser : allBrowsers()) {
            const auto row = [&](const char *name, const char *scenario, const char *frame,
                                 QSize size) {
                if (runs(browser, QLatin1String(scenario)))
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
            row("opened as an app", "app", "first", {268, 268});
            row("the later release with the site gone", "update", "offline", {268, 268});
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
        CUBE_VERIFY2(!file.isEmpty(), qPrintable(problemsOf(report)));
        const QImage image(report.value(QLatin1String("outputFolder")).toString() +
                           QLatin1Char('/') + file);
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
        // The address without its slash: loaded 20 times in a row in Chromium. WebKit: what
        // the page itself wrote down (tests/web/record.js).
        for (const QString &browser : allBrowsers())
            for (const QString &scenario :
                 {QStringLiteral("visit"), QStringLiteral("hidpi"), QStringLiteral("nowebgl"),
                  QStringLiteral("narrow"), QStringLiteral("shrink"), QStringLiteral("turn"),
                  QStringLiteral("lost"), QStringLiteral("nojs"), QStringLiteral("keyboard"),
                  QStringLiteral("noslash"), QStringLiteral("offline"), QStringLiteral("update"),
                  QStringLiteral("rollback"), QStringLiteral("app")})
                if (runs(browser, scenario))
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
        if (scenario == QLatin1String("noslash") && browser == QLatin1String("chromium"))
            QCOMPARE(report.value(QLatin1String("loads")).toInt(), 20);
    }

    // The first paint is already styled: the page's heading hidden for screen readers only and
    // its status line in its place by the first animation frame in which they are there (in all
    // three engines), and in Chromium, which reports them, no layout shift over the load.
    // The console says nothing but Qt's own note that a web page's OpenGL contexts share
    // little, wherever the program starts (its errors are problems, above): a part of Qt that a
    // smaller build left out, or a change to the page, would say so here first.
    void consoleQuiet_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        for (const QString &browser : browsers())
            for (const QString &scenario :
                 {QStringLiteral("visit"), QStringLiteral("hidpi"), QStringLiteral("narrow"),
                  QStringLiteral("shrink"), QStringLiteral("turn"), QStringLiteral("lost"),
                  QStringLiteral("keyboard"), QStringLiteral("noslash"), QStringLiteral("offline"),
                  QStringLiteral("update"), QStringLiteral("calm"), QStringLiteral("drag")})
                QTest::addRow("%s, %s", qPrintable(browser), qPrintable(scenario))
                    << browser << scenario;
    }
    void consoleQuiet()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report,
                     scenario == QLatin1String("drag") ? QStringList{QStringLiteral("mouse")}
                                                       : QStringList()));
        const QJsonArray messages = report.value(QLatin1String("console")).toArray();
        CUBE_VERIFY2(report.contains(QLatin1String("console")), qPrintable(compact(report)));
        for (const QJsonValue &message : messages)
            CUBE_VERIFY2(message.toString().trimmed() ==
                             QLatin1String("warn: The functionality for sharing OpenGL contexts "
                                           "is limited, see documentation"),
                         qPrintable(QJsonDocument(messages).toJson()));
    }

    // The progress bar tells how much of the module has arrived, on a site that compresses it:
    // from its first sample to the program's start it counts the module's bytes against their
    // number in the release's record (never a bar that only sweeps), grows with them, and the
    // words above it never move ("Loading…" to "Starting…"). While the line stalls the bar is
    // still: two pictures of it 400 ms apart are the same, in normal and in reduced motion
    // (getAnimations() cannot see a progress bar's own animation, so the pictures are the test).
    void progressTells_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("motion");
        for (const QString &browser : browsers())
            for (const QString &motion : {QStringLiteral("normal"), QStringLiteral("reduced")})
                QTest::addRow("%s, %s motion", qPrintable(browser), qPrintable(motion))
                    << browser << motion;
    }
    void progressTells()
    {
        QFETCH(QString, browser);
        QFETCH(QString, motion);
        QFile recordFile(folder + QStringLiteral("release.json"));
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        const double size = QJsonDocument::fromJson(recordFile.readAll())
                                .object()
                                .value(QLatin1String("files"))
                                .toObject()
                                .value(QLatin1String("litcube.wasm"))
                                .toObject()
                                .value(QLatin1String("size"))
                                .toDouble();
        QVERIFY(size > 0);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("progress"), &report, {motion}));
        const QString what = compact(report);
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
        const QJsonArray samples = report.value(QLatin1String("samples")).toArray();
        double top = -1;
        double last = 0;
        int bars = 0;
        int partWay = 0;
        for (const QJsonValue &value : samples) {
            const QJsonObject sample = value.toObject();
            const double textTop = sample.value(QLatin1String("textTop")).toDouble(-1);
            if (top < 0)
                top = textTop;
            CUBE_VERIFY2(qAbs(textTop - top) < 0.5, qPrintable(compact(sample) + what));
            if (!sample.value(QLatin1String("bar")).isObject())
                continue;
            const QJsonObject bar = sample.value(QLatin1String("bar")).toObject();
            ++bars;
            CUBE_VERIFY2(bar.value(QLatin1String("position")).toDouble() >= 0 &&
                             bar.value(QLatin1String("max")).toDouble() == size,
                         qPrintable(compact(sample) + what));
            const double now = bar.value(QLatin1String("value")).toDouble();
            CUBE_VERIFY2(now >= last, qPrintable(compact(sample) + what));
            last = now;
            partWay += now > 0 && now < size;
        }
        CUBE_VERIFY2(bars >= 3 && partWay >= 2, qPrintable(what));
        // Its words were "Loading…", then "Starting…", and nothing else.
        for (const QJsonValue &value : samples) {
            const QString said = value.toObject().value(QLatin1String("said")).toString();
            CUBE_VERIFY2(said == QStringLiteral("Loading…") || said == QStringLiteral("Starting…"),
                         qPrintable(said + QLatin1Char(' ') + what));
        }
        const QJsonObject stalled = report.value(QLatin1String("stalled")).toObject();
        CUBE_VERIFY2(stalled.value(QLatin1String("pixels")).toInt() > 100 &&
                         stalled.value(QLatin1String("after")) ==
                             stalled.value(QLatin1String("value")) &&
                         stalled.value(QLatin1String("differing")).toInt() == 0,
                     qPrintable(what));
    }

    // Until the program's first frame the page shows its window as it will be, where it will
    // be: at the moment the program says its first frame is on the page, the picture's frame,
    // title, controls and image are exactly where Qt's window has them, and the live frame (the
    // window's canvas drawn into a picture then) is the release's picture at that device pixel
    // ratio, pixel by pixel, edges aside. The picture is shown up to that moment and goes with
    // it; a screen reader is not given it (Chromium's tree: the title read once, no image); and
    // the module is asked for only after the page's first paint.
    void earlyWindowIsTheFirstFrame_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QStringList>("variant");
        QTest::addColumn<int>("ratio");
        for (const QString &browser : browsers())
            for (int ratio : {1, 2, 3})
                QTest::addRow("%s, %dx", qPrintable(browser), ratio)
                    << browser << QStringList{QString::number(ratio)} << ratio;
        QTest::addRow("chromium, 3x, a phone")
            << QStringLiteral("chromium")
            << QStringList{QStringLiteral("3"), QStringLiteral("touch")} << 3;
    }
    void earlyWindowIsTheFirstFrame()
    {
        QFETCH(QString, browser);
        QFETCH(QStringList, variant);
        QFETCH(int, ratio);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("early"), &report, variant));
        const QString what = compact(report);
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
        const QJsonObject during = report.value(QLatin1String("during")).toObject();
        const QJsonObject handover = report.value(QLatin1String("handover")).toObject();
        CUBE_VERIFY2(during.value(QLatin1String("shown")).toBool() &&
                         handover.value(QLatin1String("earlyShown")).toBool() &&
                         !handover.value(QLatin1String("earlyAfter")).toBool(true),
                     qPrintable(what));
        // Where each part is, in the picture and in Qt's window.
        const auto same = [](const QJsonValue &a, const QJsonValue &b) {
            for (const char *side : {"x", "y", "width", "height"}) {
                const double one = a.toObject().value(QLatin1String(side)).toDouble(-1e6);
                const double other = b.toObject().value(QLatin1String(side)).toDouble(1e6);
                if (qAbs(one - other) >= 0.5)
                    return false;
            }
            return true;
        };
        const QJsonObject early = handover.value(QLatin1String("early")).toObject();
        const QJsonObject qt = handover.value(QLatin1String("qt")).toObject();
        for (const char *part : {"window", "name", "frame"})
            CUBE_VERIFY2(same(early.value(QLatin1String(part)), qt.value(QLatin1String(part))),
                         qPrintable(QString::fromLatin1(part) + QLatin1Char(' ') + what));
        const QJsonArray earlyControls = early.value(QLatin1String("controls")).toArray();
        const QJsonArray qtControls = qt.value(QLatin1String("controls")).toArray();
        CUBE_VERIFY2(earlyControls.size() == 2 && qtControls.size() == 2, qPrintable(what));
        for (int i = 0; i < 2; ++i)
            CUBE_VERIFY2(same(earlyControls.at(i), qtControls.at(i)), qPrintable(what));
        // The live first frame against the picture the page showed.
        const QImage live = QImage(report.value(QLatin1String("outputFolder")).toString() +
                                   QStringLiteral("/handover.png"))
                                .convertToFormat(QImage::Format_RGB32);
        const QImage picture = QImage(folder + QStringLiteral("first-frame-%1x.png").arg(ratio))
                                   .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(live.size(), QSize(268, 268) * ratio);
        QCOMPARE(picture.size(), live.size());
        const int differing = differingAwayFromEdges(live, picture);
        CUBE_VERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
        // The module asked for after the first paint.
        const QJsonObject timing = report.value(QLatin1String("timing")).toObject();
        const QJsonArray paints = timing.value(QLatin1String("paints")).toArray();
        CUBE_VERIFY2(!paints.isEmpty() && timing.value(QLatin1String("module")).isDouble(),
                     qPrintable(what));
        for (const QJsonValue &paint : paints)
            CUBE_VERIFY2(timing.value(QLatin1String("module")).toDouble() >= paint.toDouble(),
                         qPrintable(compact(timing)));
        if (browser != QLatin1String("chromium"))
            return;
        // What a screen reader is given while the picture is up.
        CUBE_VERIFY2(during.value(QLatin1String("shownAfter")).toBool(), qPrintable(what));
        int titles = 0;
        for (const QJsonValue &node : during.value(QLatin1String("tree")).toArray()) {
            const QString role = node.toObject().value(QLatin1String("role")).toString();
            CUBE_VERIFY2(role != QLatin1String("image") && role != QLatin1String("img"),
                         qPrintable(compact(node.toObject())));
            titles +=
                role == QLatin1String("StaticText") &&
                node.toObject().value(QLatin1String("name")) == QLatin1String("Qt C++, OpenGL");
        }
        QCOMPARE(titles, 1);
    }

    // No picture of the window where the program will not start: without WebGL, on a page too
    // small for the window to be placed as Qt places it (it is shrunk or moved to fit), once the
    // page says its files did not load, and with JavaScript off.
    void noEarlyWindowWithoutTheProgram_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("variant");
        QTest::addColumn<bool>("seenAtAll");
        for (const QString &browser : browsers()) {
            QTest::addRow("%s, no WebGL", qPrintable(browser))
                << browser << QStringLiteral("nowebgl") << QStringList() << false;
            QTest::addRow("%s, a small page", qPrintable(browser))
                << browser << QStringLiteral("narrow") << QStringList() << false;
            QTest::addRow("%s, a file missing", qPrintable(browser))
                << browser << QStringLiteral("missing")
                << QStringList{QStringLiteral("--missing"), QStringLiteral("litcube.js")} << true;
            QTest::addRow("%s, JavaScript off", qPrintable(browser))
                << browser << QStringLiteral("nojs") << QStringList() << false;
        }
    }
    void noEarlyWindowWithoutTheProgram()
    {
        QFETCH(QString, browser);
        QFETCH(QString, scenario);
        QFETCH(QStringList, variant);
        QFETCH(bool, seenAtAll);
        QJsonObject report;
        QVERIFY(seen(browser, scenario, &report, variant));
        const QJsonObject early = report.value(QLatin1String("early")).toObject();
        const QString what = compact(early) + problemsOf(report);
        CUBE_VERIFY2(early.value(QLatin1String("shown")) == false, qPrintable(what));
        // Where the page's scripts run (the probe with them), it was never shown; a missing
        // file is found only after the first paint, and the picture goes with the words.
        if (scenario != QLatin1String("nojs") && !seenAtAll)
            CUBE_VERIFY2(early.value(QLatin1String("seen")) == false, qPrintable(what));
    }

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

    // The window's title is drawn in the system's sans-serif face in every engine: its text as
    // wide as in that face, and not as wide as in a serif one (which Qt's own choice, a Mac font
    // alone, fell back to).
    void titleInSansSerif_data() { addAllBrowserRows(); }
    void titleInSansSerif()
    {
        QFETCH(QString, browser);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("visit"), &report));
        const QJsonObject font = report.value(QLatin1String("titleFont")).toObject();
        const QString what = compact(font);
        QCOMPARE(font.value(QLatin1String("text")).toString(), QStringLiteral("Qt C++, OpenGL"));
        const double shown = font.value(QLatin1String("shown")).toDouble();
        const double sans = font.value(QLatin1String("sans")).toDouble();
        const double serif = font.value(QLatin1String("serif")).toDouble();
        CUBE_VERIFY2(shown > 0 && qAbs(sans - serif) >= 1, qPrintable(what));
        CUBE_VERIFY2(qAbs(shown - sans) < 0.5, qPrintable(what));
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

    // Whenever the page's size changes and at start-up, the window keeps its frame, title bar and
    // close button inside the page, made smaller where the page is.
    void windowStaysInside_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QSize>("page");
        for (const QString &browser : browsers()) {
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
        for (const QString &browser : browsers()) {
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
            // page's own style says after a few seconds that they did not load. (Its hash is the
            // first of script-src's.)
            QTest::addRow("%s, a policy without the page's script", qPrintable(browser))
                << browser
                << QStringList{QStringLiteral("--policy"),
                               QString(policy).remove(
                                   QRegularExpression(
                                       QStringLiteral("(?<='wasm-unsafe-eval') 'sha256-[^']*'"))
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

std::unique_ptr<QObject> makePageTests(WebSuite &suite)
{
    return std::make_unique<TestWebPage>(suite);
}

#include "page.moc"
