#pragma once

// Runs a command to its end and keeps what it printed: for the tests that drive tools and the
// project's own scripts.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CommandResult
{
    int status = -1; // the exit status; -1 when it did not start, crashed or timed out
    QString output;  // stdout and stderr together, or why it did not run
    // The last non-empty line printed: the scripts print their product's path there.
    QString lastLine() const;
};

CommandResult
runCommand(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
           const QString &workingDirectory = QString(), int timeoutMs = 1200000);
