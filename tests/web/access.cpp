// Accessibility: the window's controls in forced colours and under reduced motion, the program
// area's text alternative, axe-core's audit, the keyboard path and the controls' target sizes.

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

class TestWebAccess : public WebTests
{
    Q_OBJECT

public:
    explicit TestWebAccess(WebSuite &suite)
        : WebTests(suite)
    {}

    // The first button, in the first state of LOOKS (the contrast scenario's "looks": shown,
    // focused, hovered), that does not stand out from the title bar: at least 20 of its pixels
    // (a glyph, not a stray one) at 3:1 or more. Empty where each does.
    static QString weakButton(const QJsonObject &looks)
    {
        for (const char *state : {"shown", "focused", "hovered"}) {
            const QJsonObject look = looks.value(QLatin1String(state)).toObject();
            for (const char *button : {"Maximize", "Close"}) {
                const QJsonObject seenButton = look.value(QLatin1String(button)).toObject();
                if (seenButton.value(QLatin1String("contrast")).toDouble() < 3 ||
                    seenButton.value(QLatin1String("strongPixels")).toInt() < 20)
                    return QStringLiteral("%1, %2: ")
                        .arg(QLatin1String(state), QLatin1String(button));
            }
        }
        return QString();
    }

private slots:
    void initTestCase() { WEB_SUITE_READY(suite); }

    // In forced colours (Windows' contrast themes; Chromium's emulation, Firefox with its page
    // colours replaced by the visitor's), light and dark, the window's buttons stand out from the
    // title bar by 3:1 or more (WCAG 1.4.11), as shown, focused (with the focus ring's every
    // pixel) and under the pointer, measured in screenshots of the title bar.
    void controlsStandOutInForcedColours_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("scheme");
        for (const QString &browser : browsers()) {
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
        const QString weak = weakButton(looks);
        CUBE_VERIFY2(weak.isEmpty(), qPrintable(weak + what));
        const QJsonObject ring =
            looks.value(QLatin1String("focused")).toObject().value(focused).toObject();
        CUBE_VERIFY2(ring.value(QLatin1String("ringShare")).toDouble() >= 0.99, qPrintable(what));
    }

    // In the page's own colours, at device pixel ratios 1 and 2, each of the window's buttons keeps
    // at least 20 pixels at 3:1 against the title bar, as shown, focused and with the pointer on
    // it: no hover effect that greys its glyph away.
    void controlsStandOut_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("ratio");
        for (const QString &browser : browsers())
            for (const QString &ratio : {QStringLiteral("1"), QStringLiteral("2")})
                QTest::addRow("%s, device pixel ratio %s", qPrintable(browser), qPrintable(ratio))
                    << browser << ratio;
    }
    void controlsStandOut()
    {
        QFETCH(QString, browser);
        QFETCH(QString, ratio);
        QJsonObject report;
        QVERIFY(seen(browser, QStringLiteral("contrast"), &report,
                     ratio == QLatin1String("2")
                         ? QStringList{QStringLiteral("normal"), QStringLiteral("2")}
                         : QStringList{QStringLiteral("normal")}));
        const QString what = compact(report);
        QVERIFY2(!report.value(QLatin1String("modes"))
                      .toObject()
                      .value(QLatin1String("forced"))
                      .toBool(true),
                 qPrintable(what));
        CUBE_VERIFY2(report.value(QLatin1String("problems")).toArray().isEmpty(), qPrintable(what));
        const QJsonObject looks = report.value(QLatin1String("looks")).toObject();
        const QString weak = weakButton(looks);
        CUBE_VERIFY2(weak.isEmpty(), qPrintable(weak + what));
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
        for (const QString &browser : browsers())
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
        // The gap between Maximize and Close: none for a mouse, as Qt has it; 8 px or more for a
        // finger (Chromium's touch emulation, a coarse pointer), unless each is 44 x 44.
        const QJsonObject maximize = buttons.value(QLatin1String("Maximize")).toObject();
        const QJsonObject close = buttons.value(QLatin1String("Close")).toObject();
        const double gap = close.value(QLatin1String("x")).toDouble() -
                           (maximize.value(QLatin1String("x")).toDouble() +
                            maximize.value(QLatin1String("width")).toDouble());
        const bool finger =
            scenario == QLatin1String("turn") && browser == QLatin1String("chromium");
        const bool large = maximize.value(QLatin1String("width")).toDouble() >= 44 &&
                           maximize.value(QLatin1String("height")).toDouble() >= 44 &&
                           close.value(QLatin1String("width")).toDouble() >= 44 &&
                           close.value(QLatin1String("height")).toDouble() >= 44;
        CUBE_VERIFY2(
            finger ? gap >= 8 || large : qAbs(gap) < 0.5,
            qPrintable(QStringLiteral("%1 px between the buttons: ").arg(gap) + compact(controls)));
        if (!finger)
            return;
        // A tap at each button's inner edge acts on that button alone: Maximize (the window
        // maximized, still running), Restore in its place, then Close.
        const QString what = compact(report);
        const QStringList afterMaximize = report.value(QLatin1String("afterMaximizeTap"))
                                              .toObject()
                                              .value(QLatin1String("buttons"))
                                              .toVariant()
                                              .toStringList();
        const QStringList afterRestore = report.value(QLatin1String("afterRestoreTap"))
                                             .toObject()
                                             .value(QLatin1String("buttons"))
                                             .toVariant()
                                             .toStringList();
        CUBE_VERIFY2(afterMaximize.contains(QStringLiteral("Restore")) &&
                         afterRestore.contains(QStringLiteral("Maximize")),
                     qPrintable(what));
        QCOMPARE(report.value(QLatin1String("closed")).toString(),
                 QStringLiteral("The program has ended: its window was closed.Start it again"));
    }
};

std::unique_ptr<QObject> makeAccessTests(WebSuite &suite)
{
    return std::make_unique<TestWebAccess>(suite);
}

#include "access.moc"
