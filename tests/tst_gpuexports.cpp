// The two GPU-preference variables that Windows drivers on hybrid-graphics machines read from the
// executable's export table, here in the Linux build's dynamic symbols with the value 1. The
// Windows executable's export table is checked by tst_windowsrelease.

#include "command.h"
#include "verify.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// The 32-bit little-endian value stored at `symbol` in the executable's initialised data; -1
// when the symbol is missing.
qint64 valueOf(const QString &binary, const QString &symbol)
{
    const CommandResult symbols =
        runCommand(QStringLiteral("nm"), {QStringLiteral("--defined-only"), binary});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^([0-9a-f]+) [DdBbRr] %1$").arg(symbol),
                           QRegularExpression::MultilineOption)
            .match(symbols.output);
    if (!match.hasMatch())
        return -1;
    const quint64 address = match.captured(1).toULongLong(nullptr, 16);
    const CommandResult dump = runCommand(
        QStringLiteral("objdump"),
        {QStringLiteral("-s"), QStringLiteral("--start-address=0x%1").arg(address, 0, 16),
         QStringLiteral("--stop-address=0x%1").arg(address + 4, 0, 16), binary});
    // " 1234 01000000                             ...."
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("^ *[0-9a-f]+ ([0-9a-f]{8})"),
                           QRegularExpression::MultilineOption)
            .match(dump.output);
    if (!data.hasMatch())
        return -1;
    const QByteArray raw = QByteArray::fromHex(data.captured(1).toLatin1());
    return qint64(quint32(quint8(raw[0])) | quint32(quint8(raw[1])) << 8 |
                  quint32(quint8(raw[2])) << 16 | quint32(quint8(raw[3])) << 24);
}
} // namespace

class TestGpuExports : public QObject
{
    Q_OBJECT

private slots:
    void linuxBuildExportsThemDynamically_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::newRow("NVIDIA") << QStringLiteral("NvOptimusEnablement");
        QTest::newRow("AMD") << QStringLiteral("AmdPowerXpressRequestHighPerformance");
    }
    void linuxBuildExportsThemDynamically()
    {
        QFETCH(QString, symbol);
        const QString exe = QStringLiteral(LITCUBE_EXECUTABLE);
        const CommandResult dynamic = runCommand(
            QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), exe});
        QCOMPARE(dynamic.status, 0);
        CUBE_VERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]+ D %1$").arg(symbol),
                                        QRegularExpression::MultilineOption)
                         .match(dynamic.output)
                         .hasMatch(),
                     qPrintable(dynamic.output));
        QCOMPARE(valueOf(exe, symbol), qint64(1));
    }
};

QTEST_GUILESS_MAIN(TestGpuExports)
#include "tst_gpuexports.moc"
