// On Windows machines with hybrid graphics, the NVIDIA (Optimus) and AMD (PowerXpress) drivers
// look these two variables up by name in the executable's export table and run the program on the
// discrete GPU when they hold 1. Nothing in the program reads them. This file includes no Qt header
// so that it can be built on its own for any target.

#include <cstdint>

#if defined(_WIN32)
#define CUBE_GPU_EXPORT __declspec(dllexport)
#else
#define CUBE_GPU_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
CUBE_GPU_EXPORT std::int32_t NvOptimusEnablement = 1;
CUBE_GPU_EXPORT std::int32_t AmdPowerXpressRequestHighPerformance = 1;
}
