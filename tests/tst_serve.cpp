// packaging/web/serve, the server the README offers for trying the web page, answers the release
// and nothing else, as an attacker would try it: a folder with a page, a sub-folder, a folder
// without a page, a dotfile, a dot-folder and links in and out of it. Every request gets a status
// (none drops the connection); listings, dotfiles, links leading out or to a dotfile and traversal
// are 404, a malformed path 400, two Host headers 400, a Host that is not a loopback name it
// listens on 403 (DNS rebinding), a folder without its slash a redirect to the same site; the log
// shows a request's control characters escaped, once; and a missing or empty folder, a wrong
// command line or a port it cannot listen on is one line and exit status 2 before it listens. Out
// of file descriptors, the connection that has taken nothing for longest gives way to a visitor,
// and where all are busy it answers 503, not 404, and does not spin; a download nobody reads is
// dropped after the idle time, and one read at 1 KB/s is not; told to stop, it lets answers in
// flight finish. As many visitors meet it: a burst of 200 requests at once for a large file, all
// answered whole, ten times over; a connection that sends half a request closed after the head's
// time, a download read slowly past that time not cut, and a client that leaves mid-answer one line
// of the log. A file the browser holds is not sent again while unchanged (its ETag).

#include "release.h"
#include "verify.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {
const QString serve = QStringLiteral(PROJECT_SOURCE_DIR "/packaging/web/serve");

// Clients on plain sockets, as many as a test needs (more than Qt's sockets are light for), each
// closed when this goes.
class Clients
{
public:
    Clients() = default;
    Clients(const Clients &) = delete;
    Clients &operator=(const Clients &) = delete;
    ~Clients() { clear(); }

    // Connects a client to PORT, with a receive buffer of RECEIVE bytes if that is not 0, and
    // sends it REQUEST as it stands; its socket, or -1.
    int add(quint16 port, const QByteArray &request, int receive = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        fds.push_back(fd);
        if (receive && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive) != 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return -1;
        if (!request.isEmpty() &&
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return -1;
        return fd;
    }
    // Whether the server has closed FD's connection, or reset it.
    static bool ended(int fd)
    {
        pollfd polled{fd, POLLRDHUP, 0};
        return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    // Reads up to SIZE bytes that have arrived on FD, without waiting.
    static QByteArray take(int fd, int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        const ssize_t got = ::recv(fd, bytes.data(), size_t(size), MSG_DONTWAIT);
        bytes.resize(got > 0 ? int(got) : 0);
        return bytes;
    }
    void clear()
    {
        for (const int fd : fds)
            ::close(fd);
        fds.clear();
    }

    std::vector<int> fds;
};
} // namespace

class TestServe : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString folder; // what is served
    QProcess server;
    quint16 port = 0;
    // A second server of the same folder whose request heads must be whole within a second.
    QProcess quickServer;
    quint16 quickPort = 0;
    QByteArray quickLog;
    QByteArray large; // /large.bin: more than the kernel buffers of a connection hold
    // The folder's content-security-policy.txt, which every answer must carry.
    const QByteArray policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";

    // Starts serve with ARGUMENTS, under prlimit's LIMITS where there are any; its port, or 0.
    static quint16 startServer(QProcess &process, const QStringList &arguments,
                               const QStringList &limits = {})
    {
        if (limits.isEmpty())
            process.start(serve, arguments);
        else
            process.start(QStringLiteral("prlimit"), limits + QStringList{serve} + arguments);
        if (!process.waitForStarted())
            return 0;
        if (!QTest::qWaitFor([&] { return process.canReadLine(); }, 20000))
            return 0;
        const QString address = QString::fromUtf8(process.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/$")).match(address);
        return match.hasMatch() ? match.captured(1).toUShort() : 0;
    }
    // PROCESS's CPU time so far, in clock ticks (its /proc stat's utime and stime), or -1.
    static long long cpuTicks(const QProcess &process)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }
    // The body of an HTTP answer, after its head.
    static QByteArray body(const QByteArray &answer)
    {
        const int end = answer.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }

    // Sends `request` as it stands (to the server on TO, the shared one by default) and returns
    // the whole answer, once the server has closed the connection (HTTP/1.0) or sent all it will.
    QByteArray ask(const QByteArray &request, quint16 to = 0)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), to ? to : port);
        if (!socket.waitForConnected(10000))
            return {};
        socket.write(request);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        return answer + socket.readAll();
    }

    // Connects SOCKET to the server on TO and sends REQUEST as it stands, if any; whether both
    // were done.
    static bool sendTo(quint16 to, QTcpSocket &socket, const QByteArray &request)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), to);
        if (!socket.waitForConnected(10000))
            return false;
        if (request.isEmpty())
            return true;
        socket.write(request);
        return socket.waitForBytesWritten(10000);
    }
    // The same to the server whose request heads must be whole within a second.
    bool sendToQuickServer(QTcpSocket &socket, const QByteArray &request)
    {
        return sendTo(quickPort, socket, request);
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
        QVERIFY(QFile::link(QStringLiteral(".git/config"), folder + QStringLiteral("/cfglink")));
        QVERIFY(QFile::link(QStringLiteral(".git"), folder + QStringLiteral("/gitlink")));
        large.resize(32 * 1024 * 1024);
        for (int i = 0; i < large.size(); ++i)
            large[i] = char((quint32(i) * 7919u) >> 8);
        QVERIFY(writeFile(folder + QStringLiteral("/large.bin"), large));
        QVERIFY(writeFile(folder + QStringLiteral("/module.bin"), large.left(1024 * 1024)));
        QVERIFY(writeFile(folder + QStringLiteral("/litcube.wasm"), large.left(4096)));
        QVERIFY(writeFile(folder + QStringLiteral("/content-security-policy.txt"), policy + '\n'));
        port = startServer(server, {folder});
        QVERIFY(port != 0);
        quickPort = startServer(quickServer,
                                {QStringLiteral("--head-seconds"), QStringLiteral("1"), folder});
        QVERIFY(quickPort != 0);
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&server, &quickServer}) {
            process->terminate();
            process->waitForFinished();
        }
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
        QTest::newRow("a file asked for as a folder")
            << QByteArray("/index.html/") << local << 404 << QByteArray();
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
        // It listens on 127.0.0.1 alone, so a name of another address is not its own.
        QTest::newRow("IPv6 loopback, where it does not listen")
            << QByteArray("/") << QByteArray("[::1]:8000") << 403 << QByteArray();
        QTest::newRow("a link inside to a dotfile")
            << QByteArray("/cfglink") << local << 404 << QByteArray();
        QTest::newRow("a link inside to a dot-folder")
            << QByteArray("/gitlink/config") << local << 404 << QByteArray();
        // The second header is written after the first by the row's value (RFC 9112: 400).
        QTest::newRow("two Host headers")
            << QByteArray("/") << QByteArray("127.0.0.1\r\nHost: attacker.example") << 400
            << QByteArray();
        QTest::newRow("two Host headers, both loopback")
            << QByteArray("/") << QByteArray("127.0.0.1\r\nHost: localhost") << 400 << QByteArray();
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

    // A browser may keep each file but asks again before using it (no-cache): a file it holds,
    // named by its ETag, is answered 304 without its bytes; rewritten with other bytes of the
    // same size and modification time (a release's files carry their commit's time), it is sent
    // again, under another tag.
    void unchangedFilesAreNotSentAgain()
    {
        const QString name = folder + QStringLiteral("/tagged.txt");
        // A whole second, as a release's times are, which setting it again gives exactly.
        const QDateTime commitTime = QDateTime::fromSecsSinceEpoch(1798000000);
        const auto write = [&](const QByteArray &bytes) {
            QFile file(name);
            return writeFile(name, bytes) && file.open(QIODevice::ReadWrite) &&
                   file.setFileTime(commitTime, QFileDevice::FileModificationTime);
        };
        QVERIFY(write("first release's bytes"));
        const auto get = [&](const QByteArray &tag) {
            return ask("GET /tagged.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                       (tag.isEmpty() ? QByteArray() : "If-None-Match: " + tag + "\r\n") + "\r\n");
        };
        const auto etagOf = [](const QByteArray &answer) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("\r\nETag: (\"[0-9a-f]+\")\r\n"))
                    .match(QString::fromLatin1(answer));
            return match.captured(1).toLatin1();
        };
        const QByteArray first = get({});
        QVERIFY2(first.startsWith("HTTP/1.0 200") && body(first) == "first release's bytes",
                 first.constData());
        QVERIFY2(first.contains("\r\nCache-Control: no-cache\r\n"), first.constData());
        const QByteArray tag = etagOf(first);
        QVERIFY2(!tag.isEmpty(), first.constData());

        const QByteArray unchanged = get(tag);
        QVERIFY2(unchanged.startsWith("HTTP/1.0 304"), unchanged.constData());
        QCOMPARE(body(unchanged), QByteArray());
        QCOMPARE(etagOf(unchanged), tag);
        QVERIFY2(get("\"0000\", " + tag).startsWith("HTTP/1.0 304"), "a tag among others");
        QVERIFY2(get("\"0000\"").startsWith("HTTP/1.0 200"), "another tag");

        QVERIFY(write("secondrelease's bytes"));
        QCOMPARE(QFileInfo(name).lastModified(), commitTime);
        const QByteArray rewritten = get(tag);
        QVERIFY2(rewritten.startsWith("HTTP/1.0 200") && body(rewritten) == "secondrelease's bytes",
                 rewritten.constData());
        QVERIFY(etagOf(rewritten) != tag);
    }

    // What a release needs of its server, on every kind of answer: the module as
    // application/wasm (compiled as it arrives only with that type), the release's policy on a
    // 200, a 304 and a 404 alike, and a 304 for If-None-Match naming the file by its tag, weak or
    // not, or by "*". TAG in a row stands for the file's own ETag.
    void sendsWhatAReleaseNeeds_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("ifNoneMatch");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType"); // empty: not asked
        QTest::newRow("the module")
            << QByteArray("/litcube.wasm") << QByteArray() << 200 << QByteArray("application/wasm");
        QTest::newRow("a page") << QByteArray("/index.html") << QByteArray() << 200
                                << QByteArray("text/html; charset=utf-8");
        QTest::newRow("unchanged")
            << QByteArray("/index.html") << QByteArray("TAG") << 304 << QByteArray();
        QTest::newRow("unchanged, a weak tag")
            << QByteArray("/litcube.wasm") << QByteArray("W/TAG") << 304 << QByteArray();
        QTest::newRow("unchanged, any tag")
            << QByteArray("/litcube.wasm") << QByteArray("*") << 304 << QByteArray();
        QTest::newRow("missing") << QByteArray("/missing.js") << QByteArray() << 404
                                 << QByteArray();
    }
    void sendsWhatAReleaseNeeds()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, ifNoneMatch);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        const QByteArray head = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
        const QRegularExpressionMatch tag =
            QRegularExpression(QStringLiteral("\r\nETag: (\"[0-9a-f]+\")\r\n"))
                .match(QString::fromLatin1(ask(head + "\r\n")));
        QByteArray condition = ifNoneMatch;
        condition.replace("TAG", tag.captured(1).toLatin1());
        const QByteArray answer = ask(
            head + (condition.isEmpty() ? QByteArray() : "If-None-Match: " + condition + "\r\n") +
            "\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.0 " + QByteArray::number(status) + ' '),
                 answer.left(300).constData());
        QVERIFY2(answer.contains("\r\nContent-Security-Policy: " + policy + "\r\n"),
                 answer.left(600).constData());
        if (!contentType.isEmpty())
            QVERIFY2(answer.contains("\r\nContent-Type: " + contentType + "\r\n"),
                     answer.left(600).constData());
        if (status == 304)
            QCOMPARE(body(answer), QByteArray());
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

    // A request that http.server itself refuses (its version malformed) is logged with its
    // control characters escaped once: not quoted by Python and then escaped again.
    void logsMalformedRequestsEscapedOnce()
    {
        ask("GET /malformed HTTP/1\x1b.0\r\n\r\n");
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardError()).contains("/malformed"),
                                 10000);
        // Its two lines: http.server's message, and the request's.
        int lines = 0;
        for (const QByteArray &line : log.split('\n')) {
            if (!line.contains("HTTP/1\\x1b.0"))
                continue;
            ++lines;
            QVERIFY2(!line.contains('\x1b') && !line.contains("\\x5c"), line.constData());
        }
        QVERIFY2(lines == 2 && !log.contains('\x1b'), log.constData());
    }

    // Short of file descriptors, a visitor is still answered: the connection that has taken
    // nothing for longest gives way to it, whether it sent no request or its download is not
    // read (1,100 of those at the common limit of 1,024, as clients that ask for the module and
    // never read it would hold). Where every connection is busy, or no thread is left to answer
    // with, the answer is 503 with Retry-After and the policy, never a 404 for a file that is
    // there. Neither way does the
    // server spin on connections waiting to be accepted, and it answers again as before once the
    // clients go.
    void outOfDescriptors_data()
    {
        QTest::addColumn<QStringList>("limits"); // prlimit's, for the server
        QTest::addColumn<int>("clients");
        QTest::addColumn<QByteArray>("request"); // what each client sends
        QTest::addColumn<bool>("reading");       // whether the clients read their answers
        QTest::addColumn<int>("status");         // the visitor's answer
        QTest::addColumn<QByteArray>("logged");  // a line the server's log must hold
        const QByteArray download = "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const QStringList forty{QStringLiteral("--nofile=40:40")};
        const QByteArray gaveWay = "closed for a new connection (out of descriptors)";
        QTest::newRow("clients that send nothing")
            << forty << 60 << QByteArray() << false << 200 << gaveWay;
        QTest::newRow("1100 downloads not read, at 1024")
            << QStringList{QStringLiteral("--nofile=1024:1024")} << 1100 << download << false << 200
            << gaveWay;
        QTest::newRow("downloads all read")
            << forty << 40 << download << true << 503 << QByteArray();
        // Each thread's stack is 8 MB of the address space: 300 MB leaves room for some 30.
        QTest::newRow("out of threads")
            << QStringList{QStringLiteral("--as=300000000"), QStringLiteral("--stack=8388608")}
            << 60 << QByteArray() << false << 503
            << QByteArray("busy: no thread for a connection, told 503");
    }
    void outOfDescriptors()
    {
        QFETCH(QStringList, limits);
        QFETCH(int, clients);
        QFETCH(QByteArray, request);
        QFETCH(bool, reading);
        QFETCH(int, status);
        QFETCH(QByteArray, logged);
        // This process holds as many sockets as the clients, and more than a default limit.
        rlimit files{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
        if (files.rlim_cur < rlim_t(clients + 200)) {
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t(clients + 200));
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
        }
        QVERIFY2(files.rlim_cur >= rlim_t(clients + 200),
                 qPrintable(QStringLiteral("%1 clients need a descriptor limit above %2")
                                .arg(clients)
                                .arg(files.rlim_max)));
        QProcess limited;
        limited.setProcessChannelMode(QProcess::SeparateChannels);
        const quint16 limitedPort = startServer(
            limited, {QStringLiteral("--head-seconds"), QStringLiteral("120"), folder}, limits);
        QVERIFY(limitedPort != 0);
        const auto stopped = qScopeGuard([&] {
            limited.kill();
            limited.waitForFinished();
        });
        Clients holding;
        for (int i = 0; i < clients; ++i) {
            const int fd = holding.add(limitedPort, request);
            QVERIFY2(fd >= 0,
                     qPrintable(QStringLiteral("client %1: %2").arg(i).arg(qt_error_string())));
        }
        // Readers take 8 KB each every 10 ms: always busy, never done with the 32 MB.
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (reading && !done) {
                for (const int fd : holding.fds)
                    Clients::take(fd, 8192);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto joined = qScopeGuard([&] {
            done = true;
            reader.join();
        });
        // They hold on: each has taken nothing for over a second.
        QTest::qWait(1500);
        const QByteArray visit = "GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        QByteArray log;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer took;
            took.start();
            const QByteArray answer = ask(visit, limitedPort);
            const qint64 ms = took.elapsed();
            log += limited.readAllStandardError();
            const QByteArray said = answer.left(600) + "\nafter " + QByteArray::number(ms) +
                                    " ms; the server's log ends\n" + log.right(1500);
            if (status == 200) {
                CUBE_VERIFY2(answer.startsWith("HTTP/1.0 200") &&
                                 body(answer) == "<!doctype html>page" && ms < 1000,
                             said.constData());
            } else {
                CUBE_VERIFY2(QRegularExpression(QStringLiteral("^HTTP/1\\.[01] 503 "))
                                     .match(QString::fromLatin1(answer))
                                     .hasMatch() &&
                                 answer.contains("\r\nRetry-After: 1\r\n") &&
                                 answer.contains("\r\nContent-Security-Policy: " + policy + "\r\n"),
                             said.constData());
            }
        }
        // A connection left waiting to be accepted, or taken and sending nothing: a server that
        // tries again and again to accept it spins. Two seconds of it, in CPU time.
        QVERIFY(holding.add(limitedPort, QByteArray()) >= 0);
        const long long before = cpuTicks(limited);
        QTest::qWait(2000);
        const long long spent = cpuTicks(limited) - before;
        QVERIFY(before >= 0);
        CUBE_VERIFY2(spent < 50, qPrintable(QStringLiteral("%1 ticks in 2 s").arg(spent)));
        done = true;
        holding.clear();
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer = ask(visit, limitedPort)).startsWith("HTTP/1.0 200"),
                                 20000);
        limited.terminate();
        QVERIFY(limited.waitForFinished(20000));
        log += limited.readAllStandardError();
        QVERIFY2(log.contains(logged), log.right(2000).constData());
        QVERIFY2(!log.contains("Traceback"), log.right(4000).constData());
    }

    // A download whose client takes none of it is dropped after the idle time, not before, and
    // the log says so; one read at 1 KB a second, with the kernel buffer that makes its progress
    // show every few seconds, is never cut, however long it lasts.
    void idleDownloadIsDropped()
    {
        QProcess idling;
        idling.setProcessChannelMode(QProcess::SeparateChannels);
        const quint16 idlingPort =
            startServer(idling, {QStringLiteral("--idle-seconds"), QStringLiteral("5"), folder});
        QVERIFY(idlingPort != 0);
        const auto stopped = qScopeGuard([&] {
            idling.kill();
            idling.waitForFinished();
        });
        const QByteArray download = "GET /large.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        Clients clients;
        QElapsedTimer since;
        since.start();
        const int stuck = clients.add(idlingPort, download);
        const int slow = clients.add(idlingPort, download, 2048);
        QVERIFY(stuck >= 0 && slow >= 0);
        QByteArray answer;
        qint64 stuckEnded = -1;
        // Twenty seconds, four times the idle time.
        for (int second = 0; second < 20; ++second) {
            answer += Clients::take(slow, 1024);
            QVERIFY2(
                !Clients::ended(slow),
                qPrintable(
                    QStringLiteral("cut after %1 s, %2 bytes").arg(second).arg(answer.size())));
            if (stuckEnded < 0 && Clients::ended(stuck))
                stuckEnded = since.elapsed();
            QTest::qSleep(1000); // the reader's pace
        }
        QVERIFY2(stuckEnded >= 4900, qPrintable(QStringLiteral("the client that took nothing was "
                                                               "closed after %1 ms")
                                                    .arg(stuckEnded)));
        QVERIFY(answer.startsWith("HTTP/1.0 200"));
        const QByteArray got = body(answer);
        QVERIFY(got.size() > 10000);
        QVERIFY(got == large.left(got.size()));
        idling.terminate();
        QVERIFY(idling.waitForFinished(20000));
        const QByteArray log = idling.readAllStandardError();
        QCOMPARE(log.count("closed: took no byte of its answer for 5 s"), 1);
        QVERIFY2(!log.contains("Traceback"), log.constData());
    }

    // 200 clients at once, as many visitors' browsers open connections: every one is answered,
    // with the file's every byte, in each of ten bursts (the kernel's queue of connections not
    // yet accepted must hold them all).
    void burstIsAnsweredWhole()
    {
        const QByteArray expected = large.left(1024 * 1024);
        const QByteArray request = "GET /module.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        for (int burst = 0; burst < 10; ++burst) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            std::vector<QByteArray> answers(200);
            int closed = 0;
            for (int i = 0; i < 200; ++i) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                QTcpSocket *socket = sockets.back().get();
                connect(socket, &QTcpSocket::connected,
                        [socket, &request] { socket->write(request); });
                connect(socket, &QTcpSocket::readyRead,
                        [socket, &answers, i] { answers[i] += socket->readAll(); });
                connect(socket, &QTcpSocket::disconnected, [&closed] { ++closed; });
                socket->connectToHost(QStringLiteral("127.0.0.1"), port);
            }
            QTRY_VERIFY_WITH_TIMEOUT(closed == 200, 60000);
            for (int i = 0; i < 200; ++i) {
                answers[i] += sockets[i]->readAll();
                CUBE_VERIFY2(answers[i].startsWith("HTTP/1.0 200") && body(answers[i]) == expected,
                             qPrintable(QStringLiteral("burst %1, client %2: %3 bytes")
                                            .arg(burst)
                                            .arg(i)
                                            .arg(answers[i].size())));
            }
        }
    }

    // Half a request's head, and nothing more: the connection is closed once the head's time
    // has passed, with no answer, and the log says so in a line.
    void halfARequestIsClosed()
    {
        QTcpSocket socket;
        QVERIFY(sendToQuickServer(socket, "GET /module.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 20000);
        QCOMPARE(socket.readAll(), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(
            (quickLog += quickServer.readAllStandardError()).contains("closed: no whole request"),
            10000);
    }

    // A download read more slowly than the head's time allows a head is not cut; a client that
    // leaves in the middle of one is one line of the log, not a traceback.
    void slowDownloadAndLeavingClient()
    {
        const QByteArray request = "GET /large.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        QTcpSocket slow;
        QVERIFY(sendToQuickServer(slow, request));
        QVERIFY(slow.waitForReadyRead(10000));
        QByteArray answer = slow.read(65536);
        // The reader pauses for three times the head's time: the server is left waiting to send.
        QTest::qWait(3000);
        while (slow.state() == QAbstractSocket::ConnectedState && slow.waitForReadyRead(10000))
            answer += slow.readAll();
        answer += slow.readAll();
        QCOMPARE(body(answer).size(), large.size());
        QVERIFY(body(answer) == large);

        QTcpSocket leaving;
        QVERIFY(sendToQuickServer(leaving, request));
        QVERIFY(leaving.waitForReadyRead(10000));
        leaving.abort();
        QTRY_VERIFY_WITH_TIMEOUT(
            (quickLog += quickServer.readAllStandardError()).contains("left before its answer"),
            20000);
        QVERIFY2(!quickLog.contains("Traceback"), quickLog.constData());
    }

    // Told to stop (SIGTERM), it takes no new connection, closes one that waits for a request at
    // once, lets an answer in flight finish (a download read at full speed arrives whole), and
    // cuts one that is still going a few seconds later, saying so; then it exits 0.
    void stopsAsAServerShould()
    {
        QProcess stopping;
        stopping.setProcessChannelMode(QProcess::SeparateChannels);
        const quint16 stoppingPort = startServer(stopping, {folder});
        const auto ended = qScopeGuard([&] {
            stopping.kill();
            stopping.waitForFinished();
        });
        QVERIFY(stoppingPort != 0);
        const auto connect = [&](QTcpSocket &socket, const QByteArray &request) {
            return sendTo(stoppingPort, socket, request);
        };
        const QByteArray download = "GET /large.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        QTcpSocket idle;
        QTcpSocket fast;
        QTcpSocket stalled;
        QVERIFY(connect(idle, QByteArray()));
        QVERIFY(connect(fast, download));
        QVERIFY(connect(stalled, download));
        // Both downloads begun, neither read to its end.
        QVERIFY(fast.waitForReadyRead(10000));
        QVERIFY(stalled.waitForReadyRead(10000));
        QByteArray answer = fast.read(65536);
        stalled.read(65536);
        stalled.setReadBufferSize(65536);
        stopping.terminate();
        // The idle connection closed, and no new one taken, while the stalled download keeps the
        // server going.
        QTRY_VERIFY_WITH_TIMEOUT(idle.state() == QAbstractSocket::UnconnectedState, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTcpSocket late;
                late.connectToHost(QStringLiteral("127.0.0.1"), stoppingPort);
                return !late.waitForConnected(1000) &&
                       late.error() == QAbstractSocket::ConnectionRefusedError;
            }(),
            10000);
        QCOMPARE(stopping.state(), QProcess::Running);
        while (fast.state() == QAbstractSocket::ConnectedState && fast.waitForReadyRead(10000))
            answer += fast.readAll();
        answer += fast.readAll();
        QCOMPARE(body(answer).size(), large.size());
        QVERIFY(body(answer) == large);
        QVERIFY(stopping.waitForFinished(30000));
        QCOMPARE(stopping.exitStatus(), QProcess::NormalExit);
        QCOMPARE(stopping.exitCode(), 0);
        const QByteArray log = stopping.readAllStandardError();
        QVERIFY2(log.contains("cut at the server's stop: GET /large.bin HTTP/1.0"),
                 log.constData());
        QVERIFY2(!log.contains("Traceback"), log.constData());
    }

    // A command line or a port it cannot serve with is one line and exit status 2, before it
    // listens: no traceback, no address.
    void startUpErrorsAreOneLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("said"); // the start of the line
        QTest::newRow("no folder") << QStringList() << QByteArray("usage: serve ");
        QTest::newRow("three arguments")
            << QStringList{folder, QStringLiteral("0"), QStringLiteral("1")}
            << QByteArray("usage: serve ");
        QTest::newRow("an unknown option")
            << QStringList{QStringLiteral("--port"), folder} << QByteArray("usage: serve ");
        QTest::newRow("a port that is no number")
            << QStringList{folder, QStringLiteral("http")} << QByteArray("serve: http is no port");
        QTest::newRow("a port out of range") << QStringList{folder, QStringLiteral("70000")}
                                             << QByteArray("serve: 70000 is no port");
        QTest::newRow("seconds that are no number")
            << QStringList{QStringLiteral("--head-seconds"), QStringLiteral("ten"), folder}
            << QByteArray("serve: ten is no number");
        QTest::newRow("idle seconds below zero")
            << QStringList{QStringLiteral("--idle-seconds"), QStringLiteral("-1"), folder}
            << QByteArray("serve: -1 is no number");
        QTest::newRow("an option without its seconds")
            << QStringList{folder, QStringLiteral("--idle-seconds")} << QByteArray("usage: serve ");
        QTest::newRow("a port in use") << QStringList{folder, QString::number(port)}
                                       << QByteArray("serve: cannot listen on 127.0.0.1:");
    }
    void startUpErrorsAreOneLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, said);
        QProcess process;
        process.start(serve, arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardOutput().isEmpty());
        const QByteArray error = process.readAllStandardError();
        CUBE_VERIFY2(error.startsWith(said) && error.count('\n') == 1 && error.endsWith('\n'),
                     error.constData());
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
