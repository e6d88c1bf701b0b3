#include "wineprefix.h"

#include "command.h"
#include "xserver.h"

WinePrefix::WinePrefix(const QString &home)
{
    environment_ = environmentWithoutDisplay();
    if (!home.isEmpty())
        environment_.insert(QStringLiteral("HOME"), home);
    environment_.insert(QStringLiteral("WINEPREFIX"), folder_.path());
    environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment_.insert(QStringLiteral("WINEDLLOVERRIDES"),
                        QStringLiteral("mscoree,mshtml=;winedbg.exe=d"));
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the prefix: ") + folder_.errorString();
        return;
    }
    const CommandResult boot =
        runCommand(QStringLiteral("wineboot"), {QStringLiteral("-i")}, environment_);
    if (boot.status != 0) {
        error_ = QStringLiteral("wineboot -i failed: ") + boot.output;
        return;
    }
    const CommandResult wait =
        runCommand(QStringLiteral("wineserver"), {QStringLiteral("-w")}, environment_);
    if (wait.status != 0)
        error_ = QStringLiteral("wineserver -w failed: ") + wait.output;
}

WinePrefix::~WinePrefix()
{
    if (folder_.isValid())
        runCommand(QStringLiteral("wineserver"), {QStringLiteral("-k")}, environment_);
}
