# Cross-builds the program for 64-bit ARM Linux (Debian's arm64) with crossbuild-essential-arm64
# against Debian's multiarch Qt (qtbase5-dev:arm64); scripts/deb arm64 installs both and uses it:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CUBE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
