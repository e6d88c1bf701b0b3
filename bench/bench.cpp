// Measures the program against the baseline (a same-size widget that only clears), interleaved in
// one run, and prints a table of medians with their ratios, and where a row has a target, whether
// it was met:
//   start-up     process start to the first buffer swap, and peak resident memory at that moment,
//                of the real executables (a preloaded probe reports the swap);
//   frame cost   process CPU time per frame with frames requested back to back, in this process,
//                for the program's widget class and the baseline's;
//   per frame    heap allocations inside paintGL() and GL objects created, counted by hooks here;
//   idle         CPU time the running executables use over a span in which no frame is requested.
//   twin         with --twin, the same start-up figures for another build of the program (the
//                Qt 6 one), interleaved with the others and compared with this build's.
// Usage: cube_bench [--quick] [--twin EXECUTABLE]
//   --quick: a few short runs, to prove the benchmark still works

#include "clearwidget.h"
#include "counters.h"
#include "median.h"
#include "openglwidget.h"

#include <QApplication>
#include <QEventLoop>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct Options
{
    int startRuns = 21;
    int idleRuns = 3;
    double idleSeconds = 3.0;
    int frames = 300;
    int rounds = 11;
};

double monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double processCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// CPU time of every thread of another process, in nanoseconds (first field of each schedstat).
double otherProcessCpuNs(pid_t pid)
{
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR *dir = opendir(taskDir.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(taskDir + "/" + entry->d_name + "/schedstat");
            double onCpu = 0;
            if (stat >> onCpu)
                total += onCpu;
        }
        closedir(dir);
    }
    return total;
}

struct Launch
{
    bool ok = false;
    double startupMs = 0;
    double peakMiB = 0;
    double idleCpuMs = 0;
};

// Starts an executable with the swap probe preloaded, waits for its first frame, optionally
// measures its idle CPU time, and kills it.
Launch launch(const char *executable, bool measureIdle, double idleSeconds)
{
    Launch result;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return result;
    fcntl(report[1], F_SETFD, 0); // the child writes here

    std::vector<std::string> variables;
    for (char **variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 &&
            std::strncmp(*variable, "CUBE_BENCH_REPORT_FD=", 21) != 0)
            variables.emplace_back(*variable);
    }
    variables.push_back(std::string("LD_PRELOAD=") + SWAP_PROBE_LIBRARY);
    variables.push_back("CUBE_BENCH_REPORT_FD=" + std::to_string(report[1]));
    std::vector<char *> envp;
    for (std::string &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(executable), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const double start = monotonicNs();
    const int spawned = posix_spawn(&pid, executable, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned != 0) {
        close(report[0]);
        return result;
    }

    pollfd readable{report[0], POLLIN, 0};
    char line[64] = {};
    if (poll(&readable, 1, 60000) == 1 && read(report[0], line, sizeof(line) - 1) > 0) {
        long long swapNs = 0;
        long peakKiB = 0;
        if (std::sscanf(line, "%lld %ld", &swapNs, &peakKiB) == 2) {
            result.ok = true;
            result.startupMs = (double(swapNs) - start) / 1e6;
            result.peakMiB = double(peakKiB) / 1024.0;
        }
    }
    close(report[0]);

    if (result.ok && measureIdle) {
        // Let start-up settle, then watch a span with no frame requested.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = otherProcessCpuNs(pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        result.idleCpuMs = (otherProcessCpuNs(pid) - before) / 1e6;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return result;
}

// A widget under measurement: counts the allocations its paintGL() makes on the GUI thread, and
// times its initializeGL() and first paintGL() on the GUI thread.
template <typename Widget> class Measured : public Widget
{
public:
    long paintAllocations = 0;
    double initializeMs = 0;
    double firstPaintMs = -1;

protected:
    void initializeGL() override
    {
        const double start = monotonicNs();
        Widget::initializeGL();
        initializeMs = (monotonicNs() - start) / 1e6;
    }
    void paintGL() override
    {
        const double start = monotonicNs();
        counters::beginAllocations();
        Widget::paintGL();
        paintAllocations += counters::endAllocations();
        if (firstPaintMs < 0)
            firstPaintMs = (monotonicNs() - start) / 1e6;
    }
};

struct Frames
{
    bool ok = false;
    double cpuMs = 0;  // process CPU time per frame
    double wallMs = 0; // elapsed time per frame
    double allocations = 0;
    double glObjects = 0;
    double allocationsInside[int(counters::GlCall::Count)] = {};
    double initializeMs = 0;
    double firstPaintMs = 0;
};

// Runs `count` frames back to back: each frame is requested as soon as the previous one is swapped.
bool runFrames(QOpenGLWidget &widget, int count)
{
    int done = 0;
    QEventLoop loop;
    const auto connection = QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] {
        if (++done < count)
            widget.update();
        else
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    widget.update();
    loop.exec();
    QObject::disconnect(connection);
    return done >= count;
}

template <typename Widget> Frames measureFrames(QSize size, int frames)
{
    Measured<Widget> widget;
    widget.setWindowTitle(QStringLiteral("benchmark"));
    widget.resize(size);
    widget.show();
    Frames result;
    if (!runFrames(widget, 10)) // first frame and warm-up
        return result;
    result.initializeMs = widget.initializeMs;
    result.firstPaintMs = widget.firstPaintMs;

    widget.paintAllocations = 0;
    counters::resetAllocationsInside();
    const long objectsBefore = counters::glObjectsCreated();
    counters::countGlObjects(true);
    const double cpuBefore = processCpuNs();
    const double wallBefore = monotonicNs();
    result.ok = runFrames(widget, frames);
    result.wallMs = (monotonicNs() - wallBefore) / 1e6 / frames;
    result.cpuMs = (processCpuNs() - cpuBefore) / 1e6 / frames;
    counters::countGlObjects(false);
    result.allocations = double(widget.paintAllocations) / frames;
    result.glObjects = double(counters::glObjectsCreated() - objectsBefore) / frames;
    for (int call = 0; call < int(counters::GlCall::Count); ++call)
        result.allocationsInside[call] =
            double(counters::allocationsInside(counters::GlCall(call))) / frames;
    return result;
}

struct Row
{
    std::string name;
    std::vector<double> program, baseline;
    std::string unit;
    std::string target;
    bool ratio = true;
};

// Whether a row meets its target: "<= R" holds the ratio to R, "0" the program's figure to zero.
const char *verdict(const Row &row, double program, double baseline)
{
    if (row.target.rfind("<= ", 0) == 0 && baseline > 0)
        return program / baseline <= std::stod(row.target.substr(3)) ? "met" : "MISSED";
    if (row.target == "0")
        return program == 0 ? "met" : "MISSED";
    return "";
}

void printTable(const std::vector<Row> &rows)
{
    std::printf("| %-44s | %13s | %13s | %6s | %-8s | %-6s |\n", "measure (median)", "program",
                "baseline", "ratio", "target", "");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(15, '-').c_str(),
                std::string(15, '-').c_str(), std::string(8, '-').c_str(),
                std::string(10, '-').c_str(), std::string(8, '-').c_str());
    for (const Row &row : rows) {
        const double p = median(row.program), b = median(row.baseline);
        char ratio[16] = "";
        if (row.ratio && b > 0)
            std::snprintf(ratio, sizeof(ratio), "%.3f", p / b);
        std::printf("| %-44s | %9.3f %-3s | %9.3f %-3s | %6s | %-8s | %-6s |\n", row.name.c_str(),
                    p, row.unit.c_str(), b, row.unit.c_str(), ratio, row.target.c_str(),
                    verdict(row, p, b));
    }
}

// One start-up of the twin build, added to its two rows.
bool launchTwin(const std::string &executable, Row &startup, Row &memory)
{
    const Launch launched = launch(executable.c_str(), false, 0);
    if (!launched.ok) {
        std::fprintf(stderr, "no first frame from %s\n", executable.c_str());
        return false;
    }
    startup.program.push_back(launched.startupMs);
    memory.program.push_back(launched.peakMiB);
    return true;
}

std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string rendererName()
{
    QOpenGLWidget probe;
    probe.resize(16, 16);
    probe.show();
    runFrames(probe, 1);
    probe.makeCurrent();
    const auto *renderer = probe.context()->functions()->glGetString(GL_RENDERER);
    std::string name = renderer ? reinterpret_cast<const char *>(renderer) : "unknown";
    probe.doneCurrent();
    return name;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    std::string twin;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            options = {2, 1, 0.5, 20, 1};
        else if (std::strcmp(argv[i], "--twin") == 0 && i + 1 < argc)
            twin = argv[++i];
    }

    QApplication app(argc, argv);
    std::printf("machine: %s, %u threads; OpenGL renderer: %s; Qt %s\n", cpuModel().c_str(),
                std::thread::hardware_concurrency(), rendererName().c_str(), qVersion());

    bool ok = true;
    Row startup{"start-up to first frame", {}, {}, "ms", ""}; // its target: below
    Row memory{"peak resident memory at first frame", {}, {}, "MiB", "<= 1.08"};
    Row idle{"idle CPU over " + std::to_string(int(options.idleSeconds * 1000)) + " ms",
             {},
             {},
             "ms",
             "0",
             false};
    Row twinStartup{"start-up to first frame, twin", {}, {}, "ms", ""};
    Row twinMemory{"peak memory at first frame, twin", {}, {}, "MiB", ""};
    for (int run = 0; run < options.startRuns; ++run) {
        const bool measureIdle = run < options.idleRuns;
        // The twin goes first, between or last, in turn.
        if (!twin.empty() && run % 3 == 0)
            ok = launchTwin(twin, twinStartup, twinMemory) && ok;
        // Alternate which goes first, so drift in the machine's load is shared.
        for (int turn = 0; turn < 2; ++turn) {
            if (!twin.empty() && turn == 1 && run % 3 == 1)
                ok = launchTwin(twin, twinStartup, twinMemory) && ok;
            const bool program = (run + turn) % 2 == 0;
            const Launch launched = launch(program ? LITCUBE_EXECUTABLE : BASELINE_EXECUTABLE,
                                           measureIdle, options.idleSeconds);
            if (!launched.ok) {
                std::fprintf(stderr, "no first frame from %s\n",
                             program ? LITCUBE_EXECUTABLE : BASELINE_EXECUTABLE);
                ok = false;
                continue;
            }
            (program ? startup.program : startup.baseline).push_back(launched.startupMs);
            (program ? memory.program : memory.baseline).push_back(launched.peakMiB);
            if (measureIdle)
                (program ? idle.program : idle.baseline).push_back(launched.idleCpuMs);
        }
        if (!twin.empty() && run % 3 == 2)
            ok = launchTwin(twin, twinStartup, twinMemory) && ok;
    }
    // This build's figures are the twin's comparison column.
    twinStartup.baseline = startup.program;
    twinMemory.baseline = memory.program;

    // The first widget of each kind in this process pays the driver's one-time costs, as a
    // program's start-up does: the program's widget is measured first.
    Row initialize{"initializeGL, first widget in process", {}, {}, "ms", "", false};
    Row firstPaint{"first paintGL, first widget in process", {}, {}, "ms", "", false};
    std::vector<Row> frameRows;
    for (const QSize size : {QSize(268, 268), QSize(1920, 1080)}) {
        const std::string label =
            std::to_string(size.width()) + "x" + std::to_string(size.height());
        Row cpu{"CPU per frame, " + label, {}, {}, "ms", size.width() > 268 ? "<= 1.10" : ""};
        Row wall{"elapsed per frame, " + label, {}, {}, "ms", ""};
        // The program's own code allocates nothing per frame; what the driver allocates inside its
        // GL calls is counted beside it, with no target: that is Mesa's.
        Row allocations{"allocations in paintGL per frame, " + label, {}, {}, "", "", false};
        Row objects{"GL objects created per frame, " + label, {}, {}, "", "0", false};
        Row outside{"  of which outside any GL call", {}, {}, "", "0", false};
        std::vector<Row> inside;
        for (int call = 0; call < int(counters::GlCall::Count); ++call)
            inside.push_back(
                {std::string("  of which inside ") + counters::glCallName(counters::GlCall(call)),
                 {},
                 {},
                 "",
                 "",
                 false});
        for (int round = 0; round < options.rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool program = (round + turn) % 2 == 0;
                const Frames frames = program ? measureFrames<OpenGLWidget>(size, options.frames)
                                              : measureFrames<ClearWidget>(size, options.frames);
                if (!frames.ok) {
                    std::fprintf(stderr, "frames did not complete at %s\n", label.c_str());
                    ok = false;
                    continue;
                }
                if (round == 0 && size.width() == 268) {
                    (program ? initialize.program : initialize.baseline)
                        .push_back(frames.initializeMs);
                    (program ? firstPaint.program : firstPaint.baseline)
                        .push_back(frames.firstPaintMs);
                }
                (program ? cpu.program : cpu.baseline).push_back(frames.cpuMs);
                (program ? wall.program : wall.baseline).push_back(frames.wallMs);
                (program ? allocations.program : allocations.baseline)
                    .push_back(frames.allocations);
                (program ? objects.program : objects.baseline).push_back(frames.glObjects);
                double insideAny = 0;
                for (int call = 0; call < int(counters::GlCall::Count); ++call) {
                    (program ? inside[call].program : inside[call].baseline)
                        .push_back(frames.allocationsInside[call]);
                    insideAny += frames.allocationsInside[call];
                }
                (program ? outside.program : outside.baseline)
                    .push_back(frames.allocations - insideAny);
            }
        }
        frameRows.insert(frameRows.end(), {cpu, wall, allocations, outside});
        frameRows.insert(frameRows.end(), inside.begin(), inside.end());
        frameRows.push_back(objects);
    }

    // The program's start-up exceeds the baseline's by what its frame inherently costs: the
    // process's first shader compile and first draw, which are its initializeGL and first
    // paintGL less the baseline's. The target allows 2 % of the baseline's start-up beyond that.
    const double inherentMs = median(initialize.program) - median(initialize.baseline) +
                              median(firstPaint.program) - median(firstPaint.baseline);
    char startupTarget[16];
    std::snprintf(startupTarget, sizeof(startupTarget), "<= %.3f",
                  1.0 + inherentMs / median(startup.baseline) + 0.02);
    startup.target = startupTarget;

    std::printf("%d start-ups each (%d with idle), %d rounds of %d frames each, interleaved\n\n",
                options.startRuns, options.idleRuns, options.rounds, options.frames);
    std::vector<Row> rows{startup, initialize, firstPaint, memory, idle};
    if (!twin.empty()) {
        std::printf("twin: %s (program column: the twin; baseline column: this build)\n\n",
                    twin.c_str());
        rows.insert(rows.end(), {twinStartup, twinMemory});
    }
    rows.insert(rows.end(), frameRows.begin(), frameRows.end());
    printTable(rows);
    return ok ? 0 : 1;
}
