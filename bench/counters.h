#pragma once

// Counters the benchmark harness builds into itself by interposing the C allocator and the GL
// entry-point lookup (glXGetProcAddress, eglGetProcAddress) that Qt resolves GL functions with.

namespace counters {

// Heap allocations (malloc, calloc, realloc, the aligned forms, and operator new through them)
// made on the calling thread between begin and end.
void beginAllocations();
long endAllocations();

// The GL calls a frame makes, each wrapped so that allocations made inside it are told apart
// from the rest of the frame's.
enum class GlCall { Clear, UseProgram, GetUniformLocation, UniformMatrix4fv, DrawElements, Count };
const char *glCallName(GlCall call);
// Allocations counted inside `call` on the calling thread since the counters were last reset.
long allocationsInside(GlCall call);
void resetAllocationsInside();

// GL objects created (glGen*, glCreate*, glFenceSync), on any thread, while counting is on.
void countGlObjects(bool on);
long glObjectsCreated();

} // namespace counters
