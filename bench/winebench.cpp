// The Windows release under Wine, measured as a user meets it, on a private X server with Mesa:
//   start-up   from starting `wine litcube.exe` to the first correct frame on the X server, for two
//              unpacked releases, interleaved (alternating which goes first) in one run;
//   frame cost CPU time of the Windows process per frame at 1920 x 1080, with the system's OpenGL
//              (Wine's WGL on llvmpipe) and with the bundled software OpenGL (softpipe).
// Usage: cube_bench_wine [--runs N] BASELINE_FOLDER RELEASE_FOLDER
//   each folder is an unpacked release holding litcube.exe; the ratio is RELEASE / BASELINE

#include "cubeapp.h"
#include "median.h"
#include "wineprefix.h"
#include "xserver.h"
#include "xwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// CPU time (user + system, all threads) of the process whose name is `name`, in ms; -1 if none.
double cpuMsOf(const QString &name)
{
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toUtf8())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The fields after the parenthesised name: state is field 3, utime 14, stime 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(ticks);
    }
    return -1;
}

// One start: milliseconds to the first correct frame, or -1 on a failure (reported).
double startOnce(const QProcessEnvironment &env, XConnection &x, const QString &exe)
{
    QElapsedTimer clock;
    clock.start();
    CubeApp app(env, {exe}, QStringLiteral("wine"));
    const unsigned long window = app.waitForWindow(x);
    if (!window || !app.waitForCorrectFrame(x, window)) {
        std::fprintf(stderr, "%s: no correct frame\n%s\n", qPrintable(exe),
                     qPrintable(app.lastFrameReport() + QLatin1Char('\n') + app.output()));
        return -1;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    app.closeAndWait(x, window);
    return ms;
}

// CPU ms per frame at 1920 x 1080: the window, opened at the screen's corner so that all of it
// is on the screen, is resized back and forth by one pixel, each resize bringing one new frame,
// waited for on the X server.
double frameCpuMs(const QProcessEnvironment &env, XConnection &x, const QString &exe, int frames)
{
    CubeApp app(env, {exe, QStringLiteral("-qwindowgeometry"), QStringLiteral("1920x1080+0+0")},
                QStringLiteral("wine"));
    const unsigned long window = app.waitForWindow(x);
    const QSize sizes[] = {QSize(1920, 1080), QSize(1920, 1079)};
    if (window)
        x.resize(window, sizes[1]);
    if (!window || !app.waitForCorrectFrame(x, window)) {
        std::fprintf(stderr, "%s: no correct 1080p frame\n%s\n", qPrintable(exe),
                     qPrintable(app.lastFrameReport() + QLatin1Char('\n') + app.output()));
        return -1;
    }
    const QString name = QFileInfo(exe).fileName();
    const double before = cpuMsOf(name);
    for (int i = 0; i < frames; ++i) {
        x.resize(window, sizes[i % 2]);
        QElapsedTimer clock;
        clock.start();
        while (x.clientSize(window) != sizes[i % 2] && clock.elapsed() < 30000)
            app.process().waitForFinished(5);
        if (!app.waitForCorrectFrame(x, window))
            return -1;
    }
    const double after = cpuMsOf(name);
    app.closeAndWait(x, window);
    return before < 0 || after < 0 ? -1 : (after - before) / frames;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    int runs = 11;
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("--runs")) {
        runs = arguments[1].toInt();
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 2 || runs < 1) {
        std::fprintf(stderr, "usage: cube_bench_wine [--runs N] BASELINE_FOLDER RELEASE_FOLDER\n");
        return 2;
    }
    const QString exes[] = {arguments[0] + QStringLiteral("/litcube.exe"),
                            arguments[1] + QStringLiteral("/litcube.exe")};

    const WinePrefix wine;
    XServer server(QSize(2560, 1600));
    if (!wine.isValid() || !server.running()) {
        std::fprintf(stderr, "no Wine prefix or X server: %s\n",
                     qPrintable(wine.errorText() + server.errorText()));
        return 1;
    }
    // A window manager, as on a desktop: Wine 10 follows a resize only when one made it.
    if (!server.startWindowManager()) {
        std::fprintf(stderr, "openbox did not take over the screen\n");
        return 1;
    }
    XConnection x(server.display());
    QProcessEnvironment env = wine.environment();
    env.insert(QStringLiteral("DISPLAY"), server.display());

    std::vector<double> startMs[2];
    startOnce(env, x, exes[0]); // a first start warms Wine's own files for both
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2;
            const double ms = startOnce(env, x, exes[which]);
            if (ms < 0)
                return 1;
            startMs[which].push_back(ms);
        }
    }
    const double baseline = median(startMs[0]), release = median(startMs[1]);
    std::printf("start-up to first correct frame, median of %d: baseline %.0f ms, release %.0f ms, "
                "ratio %.3f\n",
                runs, baseline, release, release / baseline);
    for (int which = 0; which < 2; ++which) {
        std::vector<double> sorted = startMs[which];
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %s: min %.0f ms, max %.0f ms\n", which ? "release" : "baseline",
                    sorted.front(), sorted.back());
    }

    QProcessEnvironment software = env;
    software.insert(QStringLiteral("WINEQT_OPENGL"), QStringLiteral("software"));
    const double system = frameCpuMs(env, x, exes[1], 10);
    const double softpipe = frameCpuMs(software, x, exes[1], 10);
    std::printf("CPU per frame at 1920 x 1080 (release): system OpenGL (llvmpipe) %.1f ms, "
                "software OpenGL (softpipe) %.1f ms, ratio %.1f\n",
                system, softpipe, softpipe / system);
    return system < 0 || softpipe < 0 ? 1 : 0;
}
