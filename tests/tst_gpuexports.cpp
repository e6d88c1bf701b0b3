// The two GPU-preference variables that Windows drivers on hybrid-graphics machines read from the
// executable's export table: in the built program's dynamic symbols, and in a Windows GUI
// executable made by the MinGW-w64 cross compiler from the same source file.

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run
{
    int status = -1;
    QString out;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.out = program + QStringLiteral(" did not finish: ") + process.errorString();
        return result;
    }
    result.status = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAll());
    return result;
}

// The 32-bit little-endian value stored at `symbol` in an executable's initialised data, read with
// the binutils that match its format; -1 when the symbol is missing.
qint64 valueOf(const QString &binary, const QString &symbol, const QString &toolPrefix)
{
    const Run symbols =
        run(toolPrefix + QStringLiteral("nm"), {QStringLiteral("--defined-only"), binary});
    const QRegularExpression line(QStringLiteral("^([0-9a-f]+) [DdBbRr] %1$").arg(symbol),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(symbols.out);
    if (!match.hasMatch())
        return -1;
    const quint64 address = match.captured(1).toULongLong(nullptr, 16);
    const Run dump =
        run(toolPrefix + QStringLiteral("objdump"),
            {QStringLiteral("-s"), QStringLiteral("--start-address=0x%1").arg(address, 0, 16),
             QStringLiteral("--stop-address=0x%1").arg(address + 4, 0, 16), binary});
    // " 1234 01000000                             ...."
    const QRegularExpression bytes(QStringLiteral("^ *[0-9a-f]+ ([0-9a-f]{8})"),
                                   QRegularExpression::MultilineOption);
    const QRegularExpressionMatch data = bytes.match(dump.out);
    if (!data.hasMatch())
        return -1;
    const QByteArray raw = QByteArray::fromHex(data.captured(1).toLatin1());
    return qint64(quint32(quint8(raw[0])) | quint32(quint8(raw[1])) << 8 |
                  quint32(quint8(raw[2])) << 16 | quint32(quint8(raw[3])) << 24);
}

void addSymbolRows()
{
    QTest::addColumn<QString>("symbol");
    QTest::newRow("NVIDIA") << QStringLiteral("NvOptimusEnablement");
    QTest::newRow("AMD") << QStringLiteral("AmdPowerXpressRequestHighPerformance");
}
} // namespace

class TestGpuExports : public QObject
{
    Q_OBJECT

    const QString mingwPrefix = QStringLiteral("x86_64-w64-mingw32-");
    QTemporaryDir windowsBuild;
    QString windowsExecutable; // empty when the cross compiler is not installed
    Run windowsBuildResult;

private slots:
    void initTestCase()
    {
        const QString compiler =
            QStandardPaths::findExecutable(mingwPrefix + QStringLiteral("g++"));
        if (compiler.isEmpty())
            return;
        QVERIFY(windowsBuild.isValid());
        windowsExecutable = windowsBuild.filePath(QStringLiteral("gpupreference.exe"));
        // -mwindows: the GUI subsystem, as the shipped program is built.
        windowsBuildResult =
            run(compiler,
                {QStringLiteral("-std=c++17"), QStringLiteral("-O2"), QStringLiteral("-mwindows"),
                 QStringLiteral(GPU_PREFERENCE_SOURCE), QStringLiteral(WINDOWS_ENTRY_SOURCE),
                 QStringLiteral("-o"), windowsExecutable});
    }

    void linuxBuildExportsThemDynamically_data() { addSymbolRows(); }
    void linuxBuildExportsThemDynamically()
    {
        QFETCH(QString, symbol);
        const QString exe = QStringLiteral(LITCUBE_EXECUTABLE);
        const Run dynamic = run(QStringLiteral("nm"),
                                {QStringLiteral("-D"), QStringLiteral("--defined-only"), exe});
        QCOMPARE(dynamic.status, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]+ D %1$").arg(symbol),
                                    QRegularExpression::MultilineOption)
                     .match(dynamic.out)
                     .hasMatch(),
                 qPrintable(dynamic.out));
        QCOMPARE(valueOf(exe, symbol, QString()), qint64(1));
    }

    void windowsGuiExecutableExportsThem_data() { addSymbolRows(); }
    void windowsGuiExecutableExportsThem()
    {
        QFETCH(QString, symbol);
        if (windowsExecutable.isEmpty())
            QSKIP("the MinGW-w64 cross compiler (g++-mingw-w64-x86-64) is not installed");
        QVERIFY2(windowsBuildResult.status == 0, qPrintable(windowsBuildResult.out));
        const QString &exe = windowsExecutable;

        const Run headers =
            run(mingwPrefix + QStringLiteral("objdump"), {QStringLiteral("-p"), exe});
        QCOMPARE(headers.status, 0);
        QVERIFY2(headers.out.contains(QRegularExpression(
                     QStringLiteral("Subsystem\\s+00000002\\s+\\(Windows GUI\\)"))),
                 qPrintable(headers.out));
        // The export name table lists each name, e.g. "\t[   0]
        // AmdPowerXpressRequestHighPerformance".
        QVERIFY2(headers.out.contains(
                     QRegularExpression(QStringLiteral("\\[\\s*\\d+\\] %1\\n").arg(symbol))),
                 qPrintable(headers.out));
        QCOMPARE(valueOf(exe, symbol, mingwPrefix), qint64(1));
    }
};

QTEST_GUILESS_MAIN(TestGpuExports)
#include "tst_gpuexports.moc"
