#pragma once

// A new Wine prefix in a temporary folder, for running the Windows release as a user of a fresh
// Windows would: made without a display, with no .NET or HTML engine, Wine's own messages off,
// and Wine's debugger disabled, so a crash ends the process instead of waiting in its dialog.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class WinePrefix
{
public:
    // Makes and boots the prefix; `home` is the HOME that Wine and the host's libraries see (the
    // caller's when empty). Check isValid() afterwards. Its wineserver has ended by then: a
    // program started later on a display would otherwise join a desktop that has none.
    explicit WinePrefix(const QString &home = QString());
    // Stops the prefix's wineserver and whatever still runs in it.
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    bool isValid() const { return error_.isEmpty(); }
    QString errorText() const { return error_; }
    // The environment for Wine commands in this prefix, with no display set.
    QProcessEnvironment environment() const { return environment_; }

    // Makes the host's OpenGL, as Wine's WGL finds it, offer OpenGL 1.5 only, like Windows' own
    // GDI OpenGL on a PC without a graphics driver: a .drirc in `home` (the HOME the prefix was
    // made with) takes shaders and framebuffer objects from the host's Mesa. Wine's Direct3D,
    // which Qt asks for the GPU's name, is moved to Vulkan, as Windows' own never goes through
    // OpenGL. Returns what failed, or an empty string.
    QString cutHostOpenGlTo15(const QString &home) const;

    // Runs `command` with Wine in this prefix and waits for it and the wineserver to finish.
    struct Result
    {
        int status = -1;
        QString output;
    };
    Result run(const QStringList &command) const;

private:
    QTemporaryDir folder_;
    QProcessEnvironment environment_;
    QString error_;
};
