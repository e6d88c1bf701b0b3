#include "wineprefix.h"

#include "command.h"
#include "xserver.h"

#include <QDir>
#include <QFile>

namespace {
// Mesa reads ~/.drirc: the host's driver, under Wine's WGL, then offers OpenGL 1.5. The
// Windows-side Mesa that the release bundles never reads this file.
const char openGl1Drirc[] = R"(<driconf>
  <device>
    <application name="Default">
      <option name="mesa_extension_override" value="-GL_ARB_shader_objects -GL_ARB_vertex_shader -GL_ARB_fragment_shader -GL_ARB_framebuffer_object -GL_EXT_framebuffer_object"/>
    </application>
  </device>
</driconf>
)";
} // namespace

WinePrefix::WinePrefix(const QString &home)
{
    environment_ = environmentWithoutDisplay();
    if (!home.isEmpty())
        environment_.insert(QStringLiteral("HOME"), home);
    environment_.insert(QStringLiteral("WINEPREFIX"), folder_.path());
    // Wine's errors only (no fixme, warning or trace lines): a failed run's output then says
    // what Wine could not do, where a program that ends before its first line says nothing.
    environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,err+all"));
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

WinePrefix::Result WinePrefix::run(const QStringList &command) const
{
    const CommandResult ran =
        runCommand(QStringLiteral("wine"), command, environment_, QString(), 600000);
    const CommandResult wait =
        runCommand(QStringLiteral("wineserver"), {QStringLiteral("-w")}, environment_);
    return {ran.status, ran.output + (wait.status == 0 ? QString() : wait.output)};
}

QString WinePrefix::cutHostOpenGlTo15(const QString &home) const
{
    QFile drirc(QDir(home).filePath(QStringLiteral(".drirc")));
    if (!drirc.open(QIODevice::WriteOnly) ||
        drirc.write(openGl1Drirc) != qint64(sizeof(openGl1Drirc) - 1))
        return QStringLiteral("could not write ") + drirc.fileName();
    // Wine 10's Direct3D crashes on a host with OpenGL 1.5; it runs on Mesa's lavapipe here.
    const Result renderer =
        run({QStringLiteral("reg"), QStringLiteral("add"),
             QStringLiteral("HKCU\\Software\\Wine\\Direct3D"), QStringLiteral("/v"),
             QStringLiteral("renderer"), QStringLiteral("/d"), QStringLiteral("vulkan"),
             QStringLiteral("/f")});
    return renderer.status == 0
               ? QString()
               : QStringLiteral("reg add of Direct3D's renderer failed: ") + renderer.output;
}
