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

private:
    QTemporaryDir folder_;
    QProcessEnvironment environment_;
    QString error_;
};
