// Preloaded (LD_PRELOAD) into a program under measurement. On the first buffer swap, through GLX or
// EGL, it writes "<CLOCK_MONOTONIC nanoseconds> <peak resident KiB>" to the file descriptor named
// by CUBE_BENCH_REPORT_FD, right after the swap returns: the first frame is then on the screen.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> reported{false};

long peakResidentKiB()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[8192];
    const ssize_t size = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (size <= 0)
        return -1;
    text[size] = '\0';
    const char *line = strstr(text, "VmHWM:");
    return line ? strtol(line + 6, nullptr, 10) : -1;
}

void reportFirstSwap()
{
    if (reported.exchange(true))
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long peak = peakResidentKiB();
    const char *fdText = getenv("CUBE_BENCH_REPORT_FD");
    if (!fdText)
        return;
    char line[64];
    const int length =
        snprintf(line, sizeof(line), "%lld %ld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, peak);
    if (write(atoi(fdText), line, size_t(length)) != length)
        _exit(97);
}

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) void glXSwapBuffers(void *display, unsigned long drawable)
{
    static const auto real = next<void (*)(void *, unsigned long)>("glXSwapBuffers");
    real(display, drawable);
    reportFirstSwap();
}

__attribute__((visibility("default"))) unsigned int eglSwapBuffers(void *display, void *surface)
{
    static const auto real = next<unsigned int (*)(void *, void *)>("eglSwapBuffers");
    const unsigned int result = real(display, surface);
    reportFirstSwap();
    return result;
}
}
