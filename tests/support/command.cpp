/*
 * Runs one child process synchronously and folds a failed start, a timeout and a crash into one
 * result whose status stays -1.
 */
#include "command.h"

QString CommandResult::lastLine() const
{
    // The empty part after a final newline is skipped, so "built\nout/a\r\n" gives "out/a".
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

CommandResult runCommand(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, const QString &workingDirectory,
                         int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    CommandResult result;
    const bool finished = process.waitForFinished(timeoutMs);
    result.output = QString::fromLocal8Bit(process.readAll());
    if (!finished || process.exitStatus() != QProcess::NormalExit) {
        // The leading newline keeps the reason apart from a partly printed last line.
        result.output +=
            QStringLiteral("\n%1 did not finish: %2").arg(program, process.errorString());
        // After a timeout the child still runs: kill it and wait up to ten seconds before the
        // QProcess is destroyed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
        return result;
    }
    result.status = process.exitCode();
    return result;
}
