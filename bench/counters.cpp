/*
 * Counts heap allocations and GL object creation from within the measured process by standing in
 * front of the C allocation functions and of the GLX and EGL lookups. The allocation functions
 * count and pass on to glibc. The lookup functions hand out counting wrappers, which forward to
 * the driver pointers saved at lookup. Allocation state is kept per thread, so a span must begin,
 * end and be read on one thread, while the GL object count is atomic and shared by the process.
 * The functions in the counters namespace switch the counting on and off and read the totals.
 */
#include "counters.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
// glibc's own entry points beneath the public names. Forwarding to them needs no symbol lookup,
// which could itself allocate and re-enter malloc(). Blocks still come from glibc's heap, so the
// ordinary free(), not replaced here, can release them.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
thread_local bool countingAllocations = false;
thread_local long allocations = 0;
// Index of the GL call this thread is inside, or -1 outside the attributed calls.
thread_local int currentCall = -1;
thread_local long allocationsByCall[int(counters::GlCall::Count)] = {};

// CUBE_BENCH_TRACE_ALLOCATIONS=N prints the call stacks of the first N counted allocations.
long tracesLeft = -1;

void trace()
{
    // A negative value means that the environment has not been read yet. With N=2, the first
    // counted allocation sets this to 2 and leaves 1, the second leaves 0, and later ones return
    // below.
    if (tracesLeft < 0) {
        const char *value = getenv("CUBE_BENCH_TRACE_ALLOCATIONS");
        tracesLeft = value ? atol(value) : 0;
    }
    if (tracesLeft == 0)
        return;
    --tracesLeft;
    // Otherwise an allocation made by backtrace() would come back here through noteAllocation()
    // and recurse.
    countingAllocations = false; // backtrace() may allocate
    void *frames[32];
    const int depth = backtrace(frames, 32);
    static const char header[] = "--- allocation in paintGL:\n";
    if (write(STDERR_FILENO, header, sizeof(header) - 1) < 0)
        return;
    // Writes straight to the descriptor, whereas backtrace_symbols() would return its strings in a
    // malloc'ed block.
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    countingAllocations = true;
}

inline void noteAllocation()
{
    // With five allocations in a span, three of them inside glDrawElements, the total becomes 5
    // and that call's entry 3; the caller gets the 2 outside by subtraction.
    if (countingAllocations) {
        ++allocations;
        if (currentCall >= 0)
            ++allocationsByCall[currentCall];
        trace();
    }
}

std::atomic<bool> countingGlObjects{false};
std::atomic<long> glObjects{0};

inline void noteGlObjects(long count)
{
    // Relaxed order is enough, because the number is a plain tally and no other data is published
    // through it.
    if (countingGlObjects.load(std::memory_order_relaxed))
        glObjects.fetch_add(count, std::memory_order_relaxed);
}

using ProcAddress = void (*)();

// One counting wrapper per entry point, each forwarding to the driver's own function.
#define CUBE_WRAP(name, Result, parameters, arguments, created)                                    \
    ProcAddress real_##name = nullptr;                                                             \
    Result counting_##name parameters                                                              \
    {                                                                                              \
        noteGlObjects(created);                                                                    \
        return reinterpret_cast<Result(*) parameters>(real_##name) arguments;                      \
    }
// The amount added is the n passed by the caller, so one glGenBuffers(3, ids) counts as three
// objects.
#define CUBE_GEN(name) CUBE_WRAP(name, void, (int n, unsigned int *ids), (n, ids), n)
#define CUBE_CREATE_TYPED(name)                                                                    \
    CUBE_WRAP(name, void, (unsigned int target, int n, unsigned int *ids), (target, n, ids), n)

CUBE_GEN(glGenBuffers)
CUBE_GEN(glGenBuffersARB)
CUBE_GEN(glGenTextures)
CUBE_GEN(glGenTexturesEXT)
CUBE_GEN(glGenFramebuffers)
CUBE_GEN(glGenFramebuffersEXT)
CUBE_GEN(glGenRenderbuffers)
CUBE_GEN(glGenRenderbuffersEXT)
CUBE_GEN(glGenVertexArrays)
CUBE_GEN(glGenQueries)
CUBE_GEN(glGenSamplers)
CUBE_GEN(glGenProgramPipelines)
CUBE_GEN(glCreateBuffers)
CUBE_GEN(glCreateFramebuffers)
CUBE_GEN(glCreateRenderbuffers)
CUBE_GEN(glCreateVertexArrays)
CUBE_CREATE_TYPED(glCreateTextures)
CUBE_CREATE_TYPED(glCreateQueries)
// Marks the calling thread as being inside one GL call for the allocation breakdown.
class InsideCall
{
public:
    explicit InsideCall(counters::GlCall call)
        : previous_(currentCall)
    {
        // The previous value is kept rather than assuming -1, so that if one attributed call is
        // entered within another, the outer one is current again afterwards.
        currentCall = int(call);
    }
    ~InsideCall() { currentCall = previous_; }
    InsideCall(const InsideCall &) = delete;
    InsideCall &operator=(const InsideCall &) = delete;

private:
    int previous_;
};

#define CUBE_ATTRIBUTE(name, call, parameters, arguments)                                          \
    ProcAddress real_##name = nullptr;                                                             \
    void counting_##name parameters                                                                \
    {                                                                                              \
        InsideCall inside(counters::GlCall::call);                                                 \
        reinterpret_cast<void(*) parameters>(real_##name) arguments;                               \
    }
CUBE_ATTRIBUTE(glClear, Clear, (unsigned int mask), (mask))
CUBE_ATTRIBUTE(glUseProgram, UseProgram, (unsigned int program), (program))
CUBE_ATTRIBUTE(glUniformMatrix4fv, UniformMatrix4fv,
               (int location, int count, unsigned char transpose, const float *value),
               (location, count, transpose, value))
CUBE_ATTRIBUTE(glDrawElements, DrawElements,
               (unsigned int mode, int count, unsigned int type, const void *indices),
               (mode, count, type, indices))

ProcAddress real_glGetUniformLocation = nullptr;
// Written out because CUBE_ATTRIBUTE only fits functions returning void. The driver's call
// finishes before the destructor of inside runs, so its allocations are still attributed.
int counting_glGetUniformLocation(unsigned int program, const char *name)
{
    InsideCall inside(counters::GlCall::GetUniformLocation);
    return reinterpret_cast<int (*)(unsigned int, const char *)>(real_glGetUniformLocation)(program,
                                                                                            name);
}

// These create one object per call and return it, so the count is a constant 1, added before the
// driver runs and whatever it returns.
CUBE_WRAP(glCreateShader, unsigned int, (unsigned int type), (type), 1)
CUBE_WRAP(glCreateProgram, unsigned int, (), (), 1)
CUBE_WRAP(glFenceSync, void *, (unsigned int condition, unsigned int flags), (condition, flags), 1)

struct Wrapped
{
    const char *name;
    // Address of the slot the wrapper calls through; wrap() fills it.
    ProcAddress *real;
    ProcAddress counting;
};
// clang-format off
#define CUBE_ENTRY(name) {#name, &real_##name, reinterpret_cast<ProcAddress>(&counting_##name)}
// clang-format on
const Wrapped wrapped[] = {
    CUBE_ENTRY(glGenBuffers),
    CUBE_ENTRY(glGenBuffersARB),
    CUBE_ENTRY(glGenTextures),
    CUBE_ENTRY(glGenTexturesEXT),
    CUBE_ENTRY(glGenFramebuffers),
    CUBE_ENTRY(glGenFramebuffersEXT),
    CUBE_ENTRY(glGenRenderbuffers),
    CUBE_ENTRY(glGenRenderbuffersEXT),
    CUBE_ENTRY(glGenVertexArrays),
    CUBE_ENTRY(glGenQueries),
    CUBE_ENTRY(glGenSamplers),
    CUBE_ENTRY(glGenProgramPipelines),
    CUBE_ENTRY(glCreateBuffers),
    CUBE_ENTRY(glCreateFramebuffers),
    CUBE_ENTRY(glCreateRenderbuffers),
    CUBE_ENTRY(glCreateVertexArrays),
    CUBE_ENTRY(glCreateTextures),
    CUBE_ENTRY(glCreateQueries),
    CUBE_ENTRY(glCreateShader),
    CUBE_ENTRY(glCreateProgram),
    CUBE_ENTRY(glFenceSync),
    CUBE_ENTRY(glUseProgram),
    CUBE_ENTRY(glUniformMatrix4fv),
    CUBE_ENTRY(glGetUniformLocation),
    CUBE_ENTRY(glClear),
    CUBE_ENTRY(glDrawElements),
};

// Hands out the counting wrapper for an object-creating function, the driver's pointer otherwise.
ProcAddress wrap(const char *name, ProcAddress real)
{
    // A missing function must stay null, so that the caller sees it as unavailable instead of
    // getting a wrapper with nothing behind it.
    if (real == nullptr)
        return nullptr;
    for (const Wrapped &entry : wrapped) {
        // The driver's pointer is stored before the wrapper is handed out, since the wrapper jumps
        // through it. There is one slot per name, so the latest lookup serves all holders of that
        // wrapper.
        if (std::strcmp(entry.name, name) == 0) {
            *entry.real = real;
            return entry.counting;
        }
    }
    return real;
}

template <typename Function> Function next(const char *name)
{
    // RTLD_NEXT searches the objects loaded after this one; a default search could find the
    // function defined here and call it endlessly.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
void *malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, std::size_t size)
{
    // Each call counts as one allocation, even if the block is resized in place.
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void *memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **pointer, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : ENOMEM;
}

ProcAddress glXGetProcAddress(const unsigned char *name)
{
    // Resolved on the first call and kept for later ones.
    static const auto real = next<ProcAddress (*)(const unsigned char *)>("glXGetProcAddress");
    return wrap(reinterpret_cast<const char *>(name), real(name));
}
ProcAddress glXGetProcAddressARB(const unsigned char *name)
{
    static const auto real = next<ProcAddress (*)(const unsigned char *)>("glXGetProcAddressARB");
    return wrap(reinterpret_cast<const char *>(name), real(name));
}
ProcAddress eglGetProcAddress(const char *name)
{
    static const auto real = next<ProcAddress (*)(const char *)>("eglGetProcAddress");
    return wrap(name, real(name));
}
}

namespace counters {
void beginAllocations()
{
    // Clears only the total; the breakdown by call keeps adding up over spans until
    // resetAllocationsInside().
    allocations = 0;
    countingAllocations = true;
}
long endAllocations()
{
    countingAllocations = false;
    return allocations;
}
const char *glCallName(GlCall call)
{
    // Indexed by the enumerator's value, so the order must match GlCall, and a new enumerator
    // needs its name at the same position.
    static const char *const names[] = {"glClear", "glUseProgram", "glGetUniformLocation",
                                        "glUniformMatrix4fv", "glDrawElements"};
    return names[int(call)];
}
long allocationsInside(GlCall call)
{
    return allocationsByCall[int(call)];
}
void resetAllocationsInside()
{
    // Clears the calling thread's counts only.
    for (long &count : allocationsByCall)
        count = 0;
}
void countGlObjects(bool on)
{
    countingGlObjects.store(on);
}
long glObjectsCreated()
{
    // Never reset, so a caller takes the difference of two readings: 40 before and 43 after means
    // three objects created while counting was on.
    return glObjects.load();
}
} // namespace counters
