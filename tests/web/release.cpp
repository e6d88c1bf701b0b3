// The release's files: what a site is given (the page and what it loads, the icon, the notices,
// the SBOM, the record of its files, its policy) and the zip of it.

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

class TestWebRelease : public WebTests
{
    Q_OBJECT

public:
    explicit TestWebRelease(WebSuite &suite)
        : WebTests(suite)
    {}

private slots:
    void initTestCase() { WEB_SUITE_READY(suite); }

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
                             QStringLiteral("first-frame-1x.png"),
                             QStringLiteral("first-frame-2x.png"),
                             QStringLiteral("first-frame-3x.png"),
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

    // The policy the release asks a site to send: the strict one, plus only what Qt's page code
    // cannot do without (its style sheet, by the hash of its fixed text; its title bar's images,
    // data: URLs), the style sheets of the page's first paint and of the service worker's own
    // page, and the page's two scripts (the first adds a missing final slash and then asks for
    // the page's files; the second gives the picture of the window its image), by their hashes.
    // Under it the window looks as without it: Qt's style sheet applied (the title bar laid out,
    // its buttons 24 px wide) and the title bar's images drawn; its frames are checked with the
    // others, and a violation counts as a problem (in WebKit the page writes it down).
    void strictPolicy_data() { addAllBrowserRows(); }
    void strictPolicy()
    {
        QFETCH(QString, browser);
        QFile file(folder + QStringLiteral("content-security-policy.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString policy = QString::fromUtf8(file.readAll()).trimmed();
        const QRegularExpression expected(QStringLiteral(
            "^default-src 'self'; script-src 'self' 'wasm-unsafe-eval' "
            "'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='; "
            "style-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}=' "
            "'sha256-[A-Za-z0-9+/]{43}='; "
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
};

std::unique_ptr<QObject> makeReleaseTests(WebSuite &suite)
{
    return std::make_unique<TestWebRelease>(suite);
}

#include "release.moc"
