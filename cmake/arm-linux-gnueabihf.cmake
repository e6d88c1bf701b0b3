# Cross-builds the program for 32-bit ARM Linux with hardware floating point (Debian's armhf,
# ARMv7) with crossbuild-essential-armhf against Debian's multiarch Qt (qtbase5-dev:armhf, which
# Debian builds for OpenGL ES); scripts/deb armhf installs both and uses it:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CUBE_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
