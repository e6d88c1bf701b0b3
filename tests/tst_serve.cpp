// packaging/web/serve, the server the README offers for trying the web page, answers the release
// and nothing else, as an attacker would try it: a folder with a page, a sub-folder, a folder
// without a page, a dotfile, a dot-folder and links in and out of it. Every request gets a status
// (none drops the connection); listings, dotfiles, links leading out and traversal are 404, a
// malformed path 400, a Host that is not a loopback name 403 (DNS rebinding), a folder without its
// slash a redirect to the same site; the log shows a request's control characters escaped; and a
// missing or empty folder is an error before it listens.

#include "release.h"
#include "verify.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString serve = QStringLiteral(PROJECT_SOURCE_DIR "/packaging/web/serve");
} // namespace

class TestServe : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString folder; // what is served
    QProcess server;
    quint16 port = 0;

    // Sends `request` as it stands and returns the whole answer, once the server has closed the
    // connection (HTTP/1.0) or sent all it will.
    QByteArray ask(const QByteArray &request)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(10000))
            return {};
        socket.write(request);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        return answer + socket.readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        folder = work.filePath(QStringLiteral("release"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/.git")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/other.example")));
        QVERIFY(writeFile(folder + QStringLiteral("/index.html"), "<!doctype html>page"));
        QVERIFY(writeFile(folder + QStringLiteral("/sub/index.html"), "<!doctype html>sub"));
        QVERIFY(writeFile(folder + QStringLiteral("/other.example/index.html"), "other"));
        QVERIFY(writeFile(folder + QStringLiteral("/.env"), "SECRET=1"));
        QVERIFY(writeFile(folder + QStringLiteral("/.git/config"), "[core]"));
        QVERIFY(writeFile(work.filePath(QStringLiteral("outside.txt")), "outside"));
        QVERIFY(QFile::link(QStringLiteral("../outside.txt"), folder + QStringLiteral("/out.txt")));
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), folder + QStringLiteral("/passwd")));
        QVERIFY(QFile::link(QStringLiteral("sub/index.html"), folder + QStringLiteral("/in.html")));
        server.start(serve, {folder});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 20000);
        const QString address = QString::fromUtf8(server.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/$")).match(address);
        CUBE_VERIFY2(match.hasMatch(), qPrintable(address));
        port = match.captured(1).toUShort();
    }

    void cleanupTestCase()
    {
        server.terminate();
        server.waitForFinished();
    }

    void answersOnlyTheRelease_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // of a redirect
        const QByteArray local = "127.0.0.1";
        QTest::newRow("the page") << QByteArray("/") << local << 200 << QByteArray();
        QTest::newRow("a file") << QByteArray("/index.html") << local << 200 << QByteArray();
        QTest::newRow("a sub-folder's page") << QByteArray("/sub/") << local << 200 << QByteArray();
        QTest::newRow("a link inside the folder")
            << QByteArray("/in.html") << local << 200 << QByteArray();
        QTest::newRow("a folder without its slash")
            << QByteArray("/sub?a=1") << local << 301 << QByteArray("/sub/?a=1");
        QTest::newRow("two slashes: a redirect on the same site")
            << QByteArray("//other.example") << local << 301 << QByteArray("/other.example/");
        QTest::newRow("a folder without a page: no listing")
            << QByteArray("/empty/") << local << 404 << QByteArray();
        QTest::newRow("a dotfile") << QByteArray("/.env") << local << 404 << QByteArray();
        QTest::newRow("a dot-folder") << QByteArray("/.git/config") << local << 404 << QByteArray();
        QTest::newRow("a link out of the folder")
            << QByteArray("/out.txt") << local << 404 << QByteArray();
        QTest::newRow("a link to a system file")
            << QByteArray("/passwd") << local << 404 << QByteArray();
        QTest::newRow("traversal") << QByteArray("/../outside.txt") << local << 404 << QByteArray();
        QTest::newRow("encoded traversal")
            << QByteArray("/%2e%2e/outside.txt") << local << 404 << QByteArray();
        QTest::newRow("a NUL in the path")
            << QByteArray("/index.html%00.txt") << local << 400 << QByteArray();
        QTest::newRow("a path that is not UTF-8")
            << QByteArray("/%ff") << local << 400 << QByteArray();
        QTest::newRow("a backslash")
            << QByteArray("/sub%5cindex.html") << local << 400 << QByteArray();
        QTest::newRow("localhost, a port")
            << QByteArray("/") << QByteArray("localhost:8000") << 200 << QByteArray();
        QTest::newRow("IPv6 loopback")
            << QByteArray("/") << QByteArray("[::1]:8000") << 200 << QByteArray();
        QTest::newRow("another host (DNS rebinding)")
            << QByteArray("/") << QByteArray("attacker.example") << 403 << QByteArray();
        QTest::newRow("a loopback name as a sub-domain")
            << QByteArray("/") << QByteArray("localhost.attacker.example:80") << 403
            << QByteArray();
        QTest::newRow("no Host") << QByteArray("/") << QByteArray() << 403 << QByteArray();
    }
    void answersOnlyTheRelease()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QByteArray request = "GET " + path + " HTTP/1.0\r\n";
        if (!host.isEmpty())
            request += "Host: " + host + "\r\n";
        const QByteArray answer = ask(request + "\r\n");
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("^HTTP/1\\.[01] (\\d{3})"))
                .match(QString::fromLatin1(answer));
        CUBE_VERIFY2(line.hasMatch(), qPrintable(QStringLiteral("no status: ") +
                                                 QString::fromLatin1(answer.left(300))));
        QCOMPARE(line.captured(1).toInt(), status);
        if (!location.isEmpty())
            QVERIFY2(answer.contains("\r\nLocation: " + location + "\r\n"), answer.constData());
        // Nothing of what it must not serve is in the answer.
        QVERIFY(!answer.contains("SECRET") && !answer.contains("root:") &&
                !answer.contains("outside") && !answer.contains("[core]"));
    }

    // A request line written to the log with its control characters escaped: one that would clear
    // the terminal (ESC [ 2 J) shows as text.
    void logsControlCharactersEscaped()
    {
        ask("GET /\x1b[2J\x07 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardError()).contains("[2J"), 10000);
        QVERIFY2(!log.contains('\x1b') && !log.contains('\x07'), log.constData());
        QVERIFY2(log.contains("\\x1b[2J\\x07"), log.constData());
    }

    void refusesAMissingOrEmptyFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("empty") << QStringLiteral("nothing");
    }
    void refusesAMissingOrEmptyFolder()
    {
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("nothing"))));
        QProcess process;
        process.start(serve, {work.filePath(name)});
        QVERIFY(process.waitForFinished(20000));
        QVERIFY(process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0);
        // It says why, and prints no address to open.
        QVERIFY(process.readAllStandardOutput().isEmpty());
        const QByteArray said = process.readAllStandardError();
        QVERIFY2(said.startsWith("serve: "), said.constData());
    }
};

QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
