// The Windows release under Wine, measured as a user meets it, on a private X server with Mesa:
//   start-up   from starting `wine litcube.exe` to the first correct frame on the X server, for two
//              unpacked releases, interleaved (alternating which goes first) in one run: with the
//              host's OpenGL (Wine's WGL on the host's llvmpipe), then with QT_OPENGL=software, so
//              that each loads the software OpenGL it bundles;
//   1080p frame the wall and CPU time of one frame at 1920 x 1080 after a resize from 1920 x 1040,
//              for each release, with the host's and with the bundled software OpenGL.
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

// Until the process has used no CPU for 300 ms: a frame's work may go on after it is shown
// (threads finishing, buffers released). Returns its CPU time then, or -1.
double cpuMsOnceIdle(const QString &name, CubeApp &app)
{
    double last = cpuMsOf(name);
    QElapsedTimer idle, overall;
    idle.start();
    overall.start();
    while (idle.elapsed() < 300 && overall.elapsed() < 30000) {
        app.process().waitForFinished(50);
        const double now = cpuMsOf(name);
        if (now != last) {
            last = now;
            idle.restart();
        }
    }
    return last;
}

struct FrameCost
{
    double wallMs = -1, cpuMs = -1; // medians per 1080p frame; -1 on a failure (reported)
};

// The window opens at 1920 x 1080 at the screen's corner; then, `frames` times, it is resized to
// 1920 x 1040 (not counted) and back to 1920 x 1080, whose frame is timed from the resize to its
// correct picture on the X server, and its CPU from before the resize until the process is idle
// again. A frame size that differs each time never leaves a stale frame passing for a new one.
FrameCost frameCost(const QProcessEnvironment &env, XConnection &x, const QString &exe, int frames)
{
    const QSize full(1920, 1080), shorter(1920, 1040);
    CubeApp app(env, {exe, QStringLiteral("-qwindowgeometry"), QStringLiteral("1920x1080+0+0")},
                QStringLiteral("wine"));
    const unsigned long window = app.waitForWindow(x);
    auto showCorrectly = [&](QSize size) {
        x.resize(window, size);
        QElapsedTimer clock;
        clock.start();
        while (x.clientSize(window) != size && clock.elapsed() < 30000)
            app.process().waitForFinished(5);
        return x.clientSize(window) == size && app.waitForCorrectFrame(x, window);
    };
    if (!window || !app.waitForCorrectFrame(x, window)) {
        std::fprintf(stderr, "%s: no correct 1080p frame\n%s\n", qPrintable(exe),
                     qPrintable(app.lastFrameReport() + QLatin1Char('\n') + app.output()));
        return {};
    }
    const QString name = QFileInfo(exe).fileName();
    std::vector<double> wall, cpu;
    for (int i = 0; i < frames; ++i) {
        if (!showCorrectly(shorter))
            return {};
        const double before = cpuMsOnceIdle(name, app);
        QElapsedTimer clock;
        clock.start();
        if (!showCorrectly(full)) {
            std::fprintf(stderr, "%s: no correct frame after a resize to 1920 x 1080\n%s\n",
                         qPrintable(exe), qPrintable(app.lastFrameReport()));
            return {};
        }
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        const double after = cpuMsOnceIdle(name, app);
        if (before < 0 || after < 0)
            return {};
        cpu.push_back(after - before);
    }
    app.closeAndWait(x, window);
    return {median(wall), median(cpu)};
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

    QProcessEnvironment software = env;
    software.insert(QStringLiteral("WINEQT_OPENGL"), QStringLiteral("software"));
    const struct
    {
        const char *name;
        const QProcessEnvironment &env;
    } openGls[] = {{"host OpenGL", env}, {"software OpenGL", software}};

    for (const auto &openGl : openGls) {
        std::vector<double> startMs[2];
        startOnce(openGl.env, x, exes[0]); // a first start warms Wine's own files for both
        for (int run = 0; run < runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (run + turn) % 2;
                const double ms = startOnce(openGl.env, x, exes[which]);
                if (ms < 0)
                    return 1;
                startMs[which].push_back(ms);
            }
        }
        const double baseline = median(startMs[0]), release = median(startMs[1]);
        std::printf("start-up to first correct frame, %s, median of %d: baseline %.0f ms, "
                    "release %.0f ms, ratio %.3f\n",
                    openGl.name, runs, baseline, release, release / baseline);
        for (int which = 0; which < 2; ++which) {
            std::vector<double> sorted = startMs[which];
            std::sort(sorted.begin(), sorted.end());
            std::printf("  %s: min %.0f ms, max %.0f ms\n", which ? "release" : "baseline",
                        sorted.front(), sorted.back());
        }
    }

    const int frames = 10;
    bool ok = true;
    for (int which = 1; which >= 0; --which) {
        const FrameCost host = frameCost(env, x, exes[which], frames);
        const FrameCost own = frameCost(software, x, exes[which], frames);
        ok = ok && host.cpuMs >= 0 && own.cpuMs >= 0;
        std::printf("1080p frame, %s, median of %d: host OpenGL %.0f ms wall, %.0f ms CPU; "
                    "software OpenGL %.0f ms wall, %.0f ms CPU; software/host %.2f wall, "
                    "%.2f CPU\n",
                    which ? "release" : "baseline", frames, host.wallMs, host.cpuMs, own.wallMs,
                    own.cpuMs, own.wallMs / host.wallMs, own.cpuMs / host.cpuMs);
    }
    return ok ? 0 : 1;
}
